// The command line: the tail behind the program name, and the AUTO option.
#include "startup/catalog.h"
#include "startup/startup.h"
#include "startup/text.h"

char* findCommandTail(char* commandLine) {
    if (!*commandLine) return commandLine;
    char end = commandLine[0] == '"' ? '"' : ' ';
    char* p = commandLine + 1;
    while (*p && *p != end) ++p;
    if (*p) ++p;  // the closing quote or the blank
    return p;
}

bool hasInfoOption(const char* commandTail) {
    bool quoted = false;
    for (const char* p = commandTail; *p; ++p) {
        if (*p == '"') quoted = !quoted;
        bool optionStart = p == commandTail || p[-1] == ' ';
        if (!quoted && optionStart && textStartsWith(p, "-info")) return true;
    }
    return false;
}

void ParseAutoOption(char* commandTail) {
    const char* noAuto = CatalogText(TEXT_NOAUTO);
    const char* autoWord = CatalogText(TEXT_AUTO);
    char* rest = commandTail;
    while (*rest && *rest != '-' && *rest != '/') ++rest;
    if (!*rest) return;
    ++rest;

    size_t shortest = textLength(autoWord) < textLength(noAuto) ? textLength(autoWord) : textLength(noAuto);
    if (textLength(rest) < shortest) return;

    // Every byte of the first word is upper-cased by clearing bit 5,
    // letters or not.
    for (char* p = rest; *p && *p != ' '; ++p) *p = (char)(*p & 0xDF);

    if (textStartsWith(rest, noAuto)) {
        sfx.autoMode = FALSE;
        return;
    }
    if (!textStartsWith(rest, autoWord)) return;
    sfx.autoMode = TRUE;

    rest += textLength(autoWord);
    while (*rest == ' ') ++rest;
    if (!*rest) return;
    bool quoted = *rest == '"';
    if (quoted) ++rest;
    size_t length = 0;
    while (rest[length] && !(quoted && rest[length] == '"')) ++length;
    if (length >= PATH_BUFFER) {
        // Too long for any folder: rather than unzip unattended somewhere
        // the user did not name (a cut name, or the configured folder), the
        // dialog waits for the user.
        sfx.autoMode = FALSE;
        return;
    }
    textCopyN(sfx.targetFolder, PATH_BUFFER, rest, length);
}
