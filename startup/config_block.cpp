// The configuration texts between the stub and the archive.
#include "engine/volumes.h"
#include "base/system_calls.h"
#include "startup/startup.h"
#include "base/text.h"
#include "ui/message_boxes.h"

namespace {

// A stored text in the code page the packager recorded (0: the machine's
// ANSI code page). A text never has more UTF-16 units than bytes, so each
// buffer that holds a text's byte limit holds it widened; bytes the code
// page does not define show as the system's replacement.
void widenText(const char* text, WCHAR* wide, unsigned size) {
    UINT codePage = sfx.header.codePage ? sfx.header.codePage : CP_ACP;
    if (!MultiByteToWideChar(codePage, 0, text, -1, wide, (int)size)) wide[0] = 0;
}

}  // namespace

void readConfigBlock() {
    const SfxHeader& h = sfx.header;
    if (h.configOffset == 0) return;
    // Without SFX_OFFSETS_64 the block runs up to archiveOffset; an
    // archiveOffset below configOffset wraps to a length the limit refuses.
    uint32_t length = h.configLength;
    if (length < SFX_TEXTS_SHORT || length > SFX_BLOCK_LIMIT_LONG) headerCorrupt();

    if (sfx.spanned) requestVolume(1, TRUE);
    // The block must lie inside the file before it is read.
    uint64_t size = seekFile(sfx.archiveFile, 0, FILE_END);
    if (size == SEEK_FAILED || (uint64_t)h.configOffset + length > size) headerCorrupt();
    if (seekFile(sfx.archiveFile, h.configOffset, FILE_BEGIN) != h.configOffset) headerCorrupt();
    char block[SFX_BLOCK_LIMIT_LONG];
    if (_lread(sfx.archiveFile, block, length) != length) headerCorrupt();

    // It must be exactly five or seven zero-terminated texts, each within
    // its limit.
    const char* texts[SFX_TEXTS_LONG];
    unsigned count;
    if (splitConfigBlock(block, length, texts, &count) != CONFIG_OK) headerCorrupt();

    // The folder's variables are the user's: expanded on this machine. A
    // text that does not fit expanded stays as stored, as Windows leaves a
    // variable it does not know.
    WCHAR folder[PATH_BUFFER];
    widenText(texts[SFX_TEXT_FOLDER], folder, PATH_BUFFER);
    DWORD expanded = ExpandEnvironmentStringsW(folder, sfx.targetFolder, PATH_BUFFER);
    if (expanded == 0 || expanded > PATH_BUFFER) textCopy(sfx.targetFolder, PATH_BUFFER, folder);
    if (texts[SFX_TEXT_START_MESSAGE][0]) {
        sfx.startMessage = (WCHAR*)LocalAlloc(LPTR, START_MESSAGE_BUFFER * sizeof(WCHAR));
        if (!sfx.startMessage) headerCorrupt();
        widenText(texts[SFX_TEXT_START_MESSAGE], sfx.startMessage, START_MESSAGE_BUFFER);
    }
    if (h.flags & SFX_CUSTOM_CAPTION) widenText(texts[SFX_TEXT_CAPTION], sfx.captionText, CAPTION_BUFFER);
    widenText(texts[SFX_TEXT_INFO], sfx.infoText, INFO_BUFFER);
    if (count == SFX_TEXTS_LONG) {
        widenText(texts[SFX_TEXT_COMMAND], sfx.runCommand, COMMAND_BUFFER);
        widenText(texts[SFX_TEXT_ARGUMENTS], sfx.runArguments, COMMAND_BUFFER);
    }
}
