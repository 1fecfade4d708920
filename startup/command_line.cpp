// The command line: the tail behind the program name, and the package's
// own options in it.
#include "base/catalog.h"
#include "startup/startup.h"
#include "base/text.h"

// Reached through a register: this file touches many of the record's fields
// (see sfxAddress).
#define sfx (*sfxAddress())

namespace {

// The option words after "-" or "/", in the order of StubOption from
// OPTION_AUTO on; letters are compared without regard to case.
const char kOptionWords[] = "AUTO\0NOAUTO\0QUIET\0LOG\0EXTRACT\0INFO\0LANG\0";

bool isBlank(WCHAR c) {
    return c == ' ' || c == '\t';
}

const WCHAR* skipBlanks(const WCHAR* p) {
    while (isBlank(*p)) ++p;
    return p;
}

// The end of the word at p: the first blank outside double quotes.
const WCHAR* wordEnd(const WCHAR* p) {
    bool quoted = false;
    for (; *p && (quoted || !isBlank(*p)); ++p)
        if (*p == '"') quoted = !quoted;
    return p;
}

// A value after an option into `value` (PATH_BUFFER units): a word, with
// its double quotes taken off when it is quoted; with `rest`, an unquoted
// value runs on over blanks up to the next option or the end of the tail.
// An option is no value. Gives the position after the value; *taken tells
// whether there was one. A value too long for any path leaves `value` empty.
const WCHAR* takeValue(const WCHAR* p, WCHAR* value, bool rest, bool* taken) {
    p = skipBlanks(p);
    *taken = *p && !stubOptionAt(p);
    if (!*taken) return p;
    const WCHAR* after = wordEnd(p);
    if (rest && *p != '"')
        for (const WCHAR* next; *(next = skipBlanks(after)) && !stubOptionAt(next);) after = wordEnd(next);
    const WCHAR* end = after;
    if (*p == '"') {
        ++p;
        if (end > p && end[-1] == '"') --end;
    }
    value[0] = 0;
    if (end - p < (ptrdiff_t)PATH_BUFFER) textCopyN(value, PATH_BUFFER, p, (size_t)(end - p));
    return after;
}

}  // namespace

WCHAR* findCommandTail(WCHAR* commandLine) {
    if (!*commandLine) return commandLine;
    WCHAR end = commandLine[0] == '"' ? '"' : ' ';
    WCHAR* p = commandLine + 1;
    while (*p && *p != end) ++p;
    if (*p) ++p;  // the closing quote or the blank
    return p;
}

int stubOptionAt(const WCHAR* word) {
    const WCHAR* end = wordEnd(word);
    if (*word != '-' && *word != '/') return OPTION_NONE;
    int option = OPTION_AUTO;
    for (const char* w = kOptionWords; *w; ++option) {
        const WCHAR* p = word + 1;
        while (*w && p < end && (*p & 0xFFDF) == (unsigned char)*w) ++p, ++w;
        if (!*w && p == end) return option;
        while (*w++) continue;
    }
    return OPTION_NONE;
}

// Options are whole words. A run-and-clean-up package takes them only at
// the start of the tail, each once: the first word that is not one of them
// starts what belongs to the program. An ordinary package takes them
// wherever they stand as words of their own, and passes nothing on.
void parseOptions(const WCHAR* tail, bool temporary) {
    unsigned given = 0;
    const WCHAR* p = skipBlanks(tail);
    sfx.programArguments = p;
    while (*p) {
        int option = stubOptionAt(p);
        unsigned bit = 1u << option;
        if (temporary && (!option || (given & bit))) break;
        const WCHAR* next = wordEnd(p);
        // Run-and-clean-up packages unzip into their own folder: there AUTO
        // takes none.
        bool folder = option == OPTION_AUTO && !temporary;
        if (folder || option == OPTION_LOG || option == OPTION_EXTRACT || option == OPTION_LANG) {
            bool taken;
            WCHAR* value = option == OPTION_LOG    ? sfx.logPath
                           : option == OPTION_LANG ? sfx.languageOption
                                                   : sfx.optionFolder;
            next = takeValue(next, value, folder, &taken);
            // Without its value LOG or EXTRACT is no option: the word is the
            // program's. A value too long for a path is an option all the
            // same, which then cannot be carried out; an AUTO folder too long
            // leaves the choice to the user.
            if (folder && taken && !sfx.optionFolder[0]) bit = 1u << OPTION_NOAUTO;
            if (!folder && !taken) {
                if (temporary) break;
                bit = 0;
            }
        }
        given |= bit;
        p = skipBlanks(next);
        sfx.programArguments = p;
    }
    sfx.options = given & ~(1u << OPTION_NONE);
    if (given & (1u << OPTION_AUTO | 1u << OPTION_EXTRACT)) sfx.autoMode = TRUE;
    if (given & (1u << OPTION_NOAUTO)) sfx.autoMode = FALSE;
}
