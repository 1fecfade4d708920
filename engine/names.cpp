#include "engine/names.h"

#include "startup/catalog.h"
#include "startup/text.h"
#include "ui/message_boxes.h"

bool decodeEntryName() {
    // A flagged name must be valid UTF-8; an ANSI name is taken as it comes.
    bool utf8 = (sfx.entry.generalFlags & FLAG_UTF8_NAME) != 0;
    textCopy(sfx.outputPath, sizeof sfx.outputPath, sfx.entryPath);
    if (!MultiByteToWideChar(utf8 ? CP_UTF8 : CP_ACP, utf8 ? MB_ERR_INVALID_CHARS : 0, sfx.entryPath, -1,
                             sfx.entryName, ENTRY_PATH_BUFFER))
        return false;
    showName(sfx.entryName, sfx.outputPath, sizeof sfx.outputPath);
    return true;
}

void widenAnsi(const char* text, WCHAR* wide, unsigned size) {
    if (!MultiByteToWideChar(CP_ACP, 0, text, -1, wide, (int)size)) wide[0] = 0;
}

void showName(const WCHAR* path, char* shown, unsigned size) {
    // Never a look-alike: a character the code page lacks shows as '?'.
    // Systems before Windows 2000 refuse the flag and get their own mapping.
    shown[0] = 0;
    if (!WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path, -1, shown, (int)size, "?", nullptr))
        WideCharToMultiByte(CP_ACP, 0, path, -1, shown, (int)size, "?", nullptr);
    shown[size - 1] = 0;
}

void fatalWithPath(unsigned text, const WCHAR* path) {
    char shown[MESSAGE_BUFFER];
    showName(path, shown, sizeof shown);
    textFormat(sfx.messageBuffer, sizeof sfx.messageBuffer, CatalogText(text), shown);
    showFatal(sfx.messageBuffer);
}
