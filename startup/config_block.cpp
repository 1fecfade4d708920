// The configuration texts between the stub and the archive.
#include "engine/volumes.h"
#include "startup/startup.h"
#include "startup/text.h"
#include "ui/message_boxes.h"

void readConfigBlock() {
    const SfxHeader& h = sfx.header;
    if (h.configOffset == 0) return;
    if (h.archiveOffset < h.configOffset) headerCorrupt();
    uint32_t length = h.archiveOffset - h.configOffset;
    if (length < SFX_TEXTS_SHORT || length > SFX_BLOCK_LIMIT_LONG) headerCorrupt();

    if (sfx.spanned) requestVolume(1, TRUE);
    // The block must lie inside the file before it is read.
    LONG size = _llseek(sfx.archiveFile, 0, FILE_END);
    if (size < 0 || h.archiveOffset > (uint32_t)size) headerCorrupt();
    if (_llseek(sfx.archiveFile, (LONG)h.configOffset, FILE_BEGIN) != (LONG)h.configOffset) headerCorrupt();
    char block[SFX_BLOCK_LIMIT_LONG];
    if (_lread(sfx.archiveFile, block, length) != length) headerCorrupt();

    // Split the block into its texts; it must be exactly five or seven
    // zero-terminated texts, each within its limit.
    const char* texts[SFX_TEXTS_LONG];
    unsigned count = 0;
    uint32_t start = 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (block[i]) continue;
        if (count == SFX_TEXTS_LONG || i - start > SFX_TEXT_LIMITS[count]) headerCorrupt();
        texts[count++] = block + start;
        start = i + 1;
    }
    if (start != length) headerCorrupt();  // a last text without its zero
    if (count == SFX_TEXTS_SHORT ? length > SFX_BLOCK_LIMIT_SHORT : count != SFX_TEXTS_LONG) headerCorrupt();

    textCopy(sfx.targetFolder, PATH_BUFFER, texts[SFX_TEXT_FOLDER]);
    if (texts[SFX_TEXT_START_MESSAGE][0]) {
        sfx.startMessage = (char*)LocalAlloc(LPTR, START_MESSAGE_BUFFER);
        if (!sfx.startMessage) headerCorrupt();
        textCopy(sfx.startMessage, START_MESSAGE_BUFFER, texts[SFX_TEXT_START_MESSAGE]);
    }
    if (h.flags & SFX_CUSTOM_CAPTION) textCopy(sfx.captionText, CAPTION_BUFFER, texts[SFX_TEXT_CAPTION]);
    textCopy(sfx.infoText, INFO_BUFFER, texts[SFX_TEXT_INFO]);
    if (count == SFX_TEXTS_LONG) {
        textCopy(sfx.runCommand, COMMAND_BUFFER, texts[SFX_TEXT_COMMAND]);
        textCopy(sfx.runArguments, COMMAND_BUFFER, texts[SFX_TEXT_ARGUMENTS]);
    }
}
