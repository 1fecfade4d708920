// The configuration texts between the stub and the archive.
#include "engine/volumes.h"
#include "startup/startup.h"
#include "startup/text.h"
#include "ui/message_boxes.h"

namespace {

// Five texts, optionally followed by the post-extraction command and its
// arguments; each limit excludes the terminating zero.
const unsigned kTextLimits[7] = {260, 103, 513, 64, 511, 256, 256};
const unsigned kFiveTextBlockMax = 1256;
const unsigned kSevenTextBlockMax = 1770;

}  // namespace

void readConfigBlock() {
    const SfxHeader& h = sfx.header;
    if (h.configOffset == 0) return;
    if (h.archiveOffset < h.configOffset) headerCorrupt();
    uint32_t length = h.archiveOffset - h.configOffset;
    if (length < 5 || length > kSevenTextBlockMax) headerCorrupt();

    if (sfx.spanned) requestVolume(1, TRUE);
    // The block must lie inside the file before it is read.
    LONG size = _llseek(sfx.archiveFile, 0, FILE_END);
    if (size < 0 || h.archiveOffset > (uint32_t)size) headerCorrupt();
    if (_llseek(sfx.archiveFile, (LONG)h.configOffset, FILE_BEGIN) != (LONG)h.configOffset) headerCorrupt();
    char block[kSevenTextBlockMax];
    if (_lread(sfx.archiveFile, block, length) != length) headerCorrupt();

    // Split the block into its texts; it must be exactly five or seven
    // zero-terminated texts, each within its limit.
    const char* texts[7];
    unsigned count = 0;
    uint32_t start = 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (block[i]) continue;
        if (count == 7 || i - start > kTextLimits[count]) headerCorrupt();
        texts[count++] = block + start;
        start = i + 1;
    }
    if (start != length) headerCorrupt();  // a last text without its zero
    if (count == 5 ? length > kFiveTextBlockMax : count != 7) headerCorrupt();

    textCopy(sfx.targetFolder, PATH_BUFFER, texts[0]);
    if (texts[2][0]) {
        sfx.startMessage = (char*)LocalAlloc(LPTR, START_MESSAGE_BUFFER);
        if (!sfx.startMessage) headerCorrupt();
        textCopy(sfx.startMessage, START_MESSAGE_BUFFER, texts[2]);
    }
    if (h.flags & SFX_CUSTOM_CAPTION) textCopy(sfx.captionText, CAPTION_BUFFER, texts[3]);
    textCopy(sfx.infoText, INFO_BUFFER, texts[4]);
    if (count == 7) {
        textCopy(sfx.runCommand, COMMAND_BUFFER, texts[5]);
        textCopy(sfx.runArguments, COMMAND_BUFFER, texts[6]);
    }
}
