// The command line: the tail behind the program name, and the AUTO option.
#include "startup/catalog.h"
#include "startup/startup.h"
#include "startup/text.h"

WCHAR* findCommandTail(WCHAR* commandLine) {
    if (!*commandLine) return commandLine;
    WCHAR end = commandLine[0] == '"' ? '"' : ' ';
    WCHAR* p = commandLine + 1;
    while (*p && *p != end) ++p;
    if (*p) ++p;  // the closing quote or the blank
    return p;
}

bool hasInfoOption(const WCHAR* commandTail) {
    bool quoted = false;
    for (const WCHAR* p = commandTail; *p; ++p) {
        if (*p == '"') quoted = !quoted;
        bool optionStart = p == commandTail || p[-1] == ' ';
        if (!quoted && optionStart && textStartsWith(p, WSTR("-info"))) return true;
    }
    return false;
}

const WCHAR* findAutoOption(const WCHAR* commandTail, int* option) {
    const WCHAR* rest = commandTail;
    while (*rest && *rest != '-' && *rest != '/') ++rest;
    *option = 0;
    if (!*rest) return rest;
    // The first word's letters are compared without regard to case.
    if (textStartsWithWord(rest + 1, CatalogText(TEXT_NOAUTO))) *option = TEXT_NOAUTO;
    else if (textStartsWithWord(rest + 1, CatalogText(TEXT_AUTO))) *option = TEXT_AUTO;
    return rest;
}

void ParseAutoOption(const WCHAR* commandTail) {
    int option;
    const WCHAR* rest = findAutoOption(commandTail, &option);
    if (!option) return;
    sfx.autoMode = option == TEXT_AUTO;
    if (option == TEXT_NOAUTO) return;

    rest += 1 + textLength(CatalogText(TEXT_AUTO));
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
