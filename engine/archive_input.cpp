#include "engine/archive_input.h"

#include "engine/aes_decryption.h"
#include "engine/decryption.h"
#include "engine/volumes.h"
#include "base/catalog.h"
#include "base/system_calls.h"
#include "base/text.h"
#include "ui/message_boxes.h"


bool fetchByte(uint16_t* cell) {
    if (sfx.inputLeft == 0 && refillInput() == 0) return false;
    *cell = *sfx.inputCursor++;
    --sfx.inputLeft;
    return true;
}

unsigned fetchSpan(const unsigned char** bytes) {
    if (sfx.inputLeft == 0 && refillInput() == 0) return 0;
    unsigned n = sfx.inputLeft;
    *bytes = sfx.inputCursor;
    sfx.inputCursor += n;
    sfx.inputLeft = 0;
    return n;
}

// _lread's count as a signed value: -1 (HFILE_ERROR) stays negative.
static int readChunk(unsigned n) {
    return (int)_lread(sfx.archiveFile, sfx.inputBuffer, n);
}

unsigned refillInput() {
    // A memory block's length was all in inputLeft; it never reads the file.
    if (sfx.memoryMode || sfx.entry.compressedSize == 0) {
        sfx.inputLeft = 0;
        return 0;
    }
    unsigned n = sfx.entry.compressedSize < IO_CHUNK ? (unsigned)sfx.entry.compressedSize : IO_CHUNK;
    int got = readChunk(n);
    if (!sfx.spanned) {
        if (got != (int)n) readError(READ_ENTRY_DATA);
    } else if (got < 0 || got > (int)n) {
        readError(READ_ENTRY_DATA);
    } else if (got < (int)n) {
        // A volume that holds nothing at all is damage, not a volume to be
        // passed over to the next.
        if (got == 0 && seekFile(sfx.archiveFile, 0, FILE_CURRENT) == 0) readError(READ_ENTRY_DATA);
        // The volume ended inside the data: the rest is on the next disk.
        // A partial chunk is delivered now and the next refill reads on.
        requestVolume((uint16_t)(sfx.currentDisk + 1), sfx.exeVolumes);
        if (got == 0) {
            got = readChunk(n);
            if (got <= 0 || got > (int)n) readError(READ_ENTRY_DATA);
        }
    }
    sfx.entry.compressedSize -= (unsigned)got;
    sfx.inputCursor = sfx.inputBuffer;
    if (sfx.encrypted) {
        if (sfx.aes.strength)
            aesDecryptInPlace(sfx.inputBuffer, (unsigned)got);
        else
            decryptInPlace(sfx.inputBuffer, (unsigned)got);
    }
    sfx.inputLeft = (unsigned)got;
    return (unsigned)got;
}

void readExact(unsigned n, char* buffer) {
    if (_lread(sfx.archiveFile, buffer, n) != n) readError(READ_NAME);
    buffer[n] = 0;
}

void skipArchive(uint64_t count, int code) {
    if (!count) return;
    // A failed seek gives all ones: past any end, or an end nothing fits in.
    uint64_t at = seekFile(sfx.archiveFile, 0, FILE_CURRENT);
    uint64_t end = seekFile(sfx.archiveFile, 0, FILE_END);
    if (end == SEEK_FAILED || end < at || count > end - at) readError(code);
    if (seekFile(sfx.archiveFile, at + count, FILE_BEGIN) != at + count) readError(code);
}

[[noreturn]] void readError(int code) {
    textFormat(sfx.messageBuffer, MESSAGE_BUFFER, CatalogText(TEXT_READ_ERROR), sfx.modulePath);
    size_t used = textLength(sfx.messageBuffer);
    textFormat(sfx.messageBuffer + used, MESSAGE_BUFFER - used, WSTR(" <%d>"), code);
    showFatal(sfx.messageBuffer);
}
