#include "engine/output_sink.h"

#include "engine/abort_point.h"
#include "engine/archive_input.h"
#include "base/catalog.h"
#include "base/numbers.h"
#include "base/exit_codes.h"
#include "base/text.h"
#include "ui/message_boxes.h"
#include "ui/progress.h"

enum : unsigned {
    CRC_POLYNOMIAL = 0xEDB88320u,
    METER_STEP = 65536,
};

void buildCrcTable() {
    uint32_t(*table)[256] = sfx.crcTables;
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ CRC_POLYNOMIAL : c >> 1;
        table[0][i] = c;
    }
    // table[k][b]: the CRC of byte b followed by k zero bytes.
    for (unsigned k = 1; k < CRC_SLICES; ++k)
        for (unsigned i = 0; i < 256; ++i) table[k][i] = (table[k - 1][i] >> 8) ^ table[0][table[k - 1][i] & 0xFF];
}

void crcAccumulate(const unsigned char* bytes, unsigned length) {
    uint32_t crc = sfx.runningCrc;
    const uint32_t(*table)[256] = sfx.crcTables;
    // Sixteen bytes per step: each byte's share comes from the table that
    // carries it over the bytes that follow it in the step, so the sixteen
    // lookups do not wait on one another: nearly twice the speed of eight bytes
    // a step, in fewer bytes of code than those eight written out.
    for (; length >= 16; length -= 16, bytes += 16) {
        uint32_t next = 0;
        for (unsigned word = 0; word < 4; ++word) {
            uint32_t v = readLe32(bytes + 4 * word) ^ crc;
            crc = 0;  // the running CRC goes into the first word only
            const uint32_t(*t)[256] = table + 12 - 4 * word;
            next ^= t[3][v & 0xFF] ^ t[2][(v >> 8) & 0xFF] ^ t[1][(v >> 16) & 0xFF] ^ t[0][v >> 24];
        }
        crc = next;
    }
    for (; length; --length) crc = table[0][(crc ^ *bytes++) & 0xFF] ^ (crc >> 8);
    sfx.runningCrc = crc;
}

// A full block of the entry: counted for progress, folded into the CRC,
// written, checked, and followed by the abort poll.
static void writeBlock(const unsigned char* bytes, unsigned n) {
    sfx.bytesDone += n;
    // One refresh per 64 KiB of the whole run bounds the cost of repainting.
    if (sfx.bytesDone >= sfx.bytesReported + METER_STEP) {
        sfx.bytesReported = sfx.bytesDone;
        showProgress(progressPercent());
    }
    crcAccumulate(bytes, n);
    afterWrite(_lwrite(sfx.outputFile, (LPCSTR)bytes, n), n);
}

void sinkBeginEntry() {
    sfx.runningCrc = 0xFFFFFFFFu;
    sfx.outputCount = 0;
    sfx.outputCursor = sfx.outputBuffer;
    sfx.outputRoom = ~(uint64_t)0;
    sfx.outputOverrun = FALSE;
}

void sinkLimitEntry(uint64_t size) {
    sfx.outputRoom = size;
}

// The part of n bytes that still fits the entry's declared size.
static unsigned withinRoom(unsigned n) {
    if (n > sfx.outputRoom) {
        n = (unsigned)sfx.outputRoom;
        sfx.outputOverrun = TRUE;
    }
    sfx.outputRoom -= n;
    return n;
}

// Memory mode: bytes follow on at the destination, never past outputLimit.
// The count only marks where a file write would have cut them.
static void putMemory(const unsigned char* source, unsigned n) {
    unsigned room = sfx.outputLimit > sfx.outputCursor ? (unsigned)(sfx.outputLimit - sfx.outputCursor) : 0;
    unsigned kept = n < room ? n : room;
    memcpy(sfx.outputCursor, source, kept);
    sfx.outputCursor += kept;
    sfx.outputCount = (sfx.outputCount + n) % IO_CHUNK;
}

void sinkPutByte(unsigned char b) {
    if (sfx.memoryMode) {
        putMemory(&b, 1);
        return;
    }
    if (!withinRoom(1)) return;
    *sfx.outputCursor++ = b;
    if (++sfx.outputCount == IO_CHUNK) sinkFlush();
}

void sinkWrite(const unsigned char* source, unsigned n) {
    if (sfx.memoryMode) {
        putMemory(source, n);
        return;
    }
    n = withinRoom(n);
    while (n) {
        // A whole block with nothing pending goes to the file from where it
        // lies: the archive input for stored data, the decoder's window for
        // deflated data.
        if (sfx.outputCount == 0 && n >= IO_CHUNK) {
            writeBlock(source, IO_CHUNK);
            source += IO_CHUNK;
            n -= IO_CHUNK;
            continue;
        }
        unsigned chunk = IO_CHUNK - sfx.outputCount;
        if (chunk > n) chunk = n;
        memcpy(sfx.outputCursor, source, chunk);
        sfx.outputCursor += chunk;
        sfx.outputCount += chunk;
        if (sfx.outputCount == IO_CHUNK) sinkFlush();
        source += chunk;
        n -= chunk;
    }
}

void sinkCopyStored() {
    const unsigned char* bytes;
    while (!sfx.outputOverrun) {
        unsigned n = fetchSpan(&bytes);
        if (n == 0) break;
        sinkWrite(bytes, n);
    }
}

void sinkFlush() {
    if (sfx.memoryMode) {
        sfx.outputCount = 0;
        return;
    }
    writeBlock(sfx.outputBuffer, sfx.outputCount);
    sfx.outputCursor = sfx.outputBuffer;
    sfx.outputCount = 0;
}

uint32_t sinkFinishEntry() {
    // The last partial block is written but not counted for progress.
    if (sfx.outputCount > 0) {
        crcAccumulate(sfx.outputBuffer, sfx.outputCount);
        afterWrite(_lwrite(sfx.outputFile, (LPCSTR)sfx.outputBuffer, sfx.outputCount), sfx.outputCount);
    }
    sfx.runningCrc = ~sfx.runningCrc;
    return sfx.runningCrc;
}

void afterWrite(UINT result, UINT expected) {
    if (result == (UINT)HFILE_ERROR || result != expected) {
        textFormat(sfx.messageBuffer, MESSAGE_BUFFER, CatalogText(TEXT_WRITE_ERROR), sfx.outputPath);
        showFatal(sfx.messageBuffer);
    }
    if (pollForAbort()) unwindToAbortPoint(UNWIND_ABORTED);
}

uint16_t progressPercent() {
    // Nothing to unzip counts as all of it done.
    if (sfx.header.totalSize == 0) return 100;
    return (uint16_t)divideWide(sfx.bytesDone * 100, sfx.header.totalSize);
}
