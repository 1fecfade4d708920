#include "engine/names.h"

#include "base/catalog.h"
#include "base/text.h"
#include "ui/message_boxes.h"

bool decodeEntryName() {
    // A flagged name must be valid UTF-8; an ANSI name is taken as it comes.
    bool utf8 = (sfx.entry.generalFlags & FLAG_UTF8_NAME) != 0;
    bool decoded = MultiByteToWideChar(utf8 ? CP_UTF8 : CP_ACP, utf8 ? MB_ERR_INVALID_CHARS : 0, sfx.entryPath, -1,
                                       sfx.entryName, ENTRY_PATH_BUFFER) != 0;
    if (!decoded) MultiByteToWideChar(CP_ACP, 0, sfx.entryPath, -1, sfx.entryName, ENTRY_PATH_BUFFER);
    textCopy(sfx.outputPath, ENTRY_PATH_BUFFER, sfx.entryName);
    return decoded;
}

void fatalWithPath(unsigned text, const WCHAR* path) {
    textFormat(sfx.messageBuffer, MESSAGE_BUFFER, CatalogText(text), path);
    showFatal(sfx.messageBuffer);
}
