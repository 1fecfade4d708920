#include "engine/output_sink.h"

#include "engine/abort_point.h"
#include "engine/archive_input.h"
#include "startup/catalog.h"
#include "startup/text.h"
#include "ui/message_boxes.h"
#include "ui/meter.h"

enum : unsigned {
    CRC_POLYNOMIAL = 0xEDB88320u,
    METER_CONTROL = 201,
    METER_STEP = 65536,
};

void buildCrcTable() {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ CRC_POLYNOMIAL : c >> 1;
        sfx.crcTable[i] = c;
    }
}

void crcAccumulate(const unsigned char* bytes, unsigned length) {
    uint32_t crc = sfx.runningCrc;
    for (unsigned i = 0; i < length; ++i) crc = sfx.crcTable[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    sfx.runningCrc = crc;
}

void sinkBeginEntry() {
    sfx.runningCrc = 0xFFFFFFFFu;
    sfx.outputCount = 0;
    sfx.outputCursor = sfx.outputBuffer;
    sfx.outputRoom = 0xFFFFFFFFu;
    sfx.outputOverrun = FALSE;
}

void sinkLimitEntry(uint32_t size) {
    sfx.outputRoom = size;
}

// The part of n bytes that still fits the entry's declared size.
static unsigned withinRoom(unsigned n) {
    if (n > sfx.outputRoom) {
        n = sfx.outputRoom;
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

static void refreshMeter() {
    if (sfx.meterShown)
        SendDlgItemMessageA(sfx.mainWindow, METER_CONTROL, METER_SETPOS, progressPercent(), 0);
    InvalidateRect(GetDlgItem(sfx.mainWindow, METER_CONTROL), NULL, FALSE);
    UpdateWindow(sfx.mainWindow);
}

void sinkFlush() {
    if (sfx.memoryMode) {
        sfx.outputCount = 0;
        return;
    }
    sfx.bytesDone += sfx.outputCount;
    // One refresh per 64 KiB of the whole run bounds the cost of repainting.
    if (sfx.bytesDone >= sfx.bytesReported + METER_STEP) {
        sfx.bytesReported = sfx.bytesDone;
        refreshMeter();
    }
    crcAccumulate(sfx.outputBuffer, sfx.outputCount);
    afterWrite(_lwrite(sfx.outputFile, (LPCSTR)sfx.outputBuffer, sfx.outputCount));
    sfx.outputCursor = sfx.outputBuffer;
    sfx.outputCount = 0;
}

uint32_t sinkFinishEntry() {
    // The last partial block is written but not counted for progress.
    if (sfx.outputCount > 0) {
        crcAccumulate(sfx.outputBuffer, sfx.outputCount);
        afterWrite(_lwrite(sfx.outputFile, (LPCSTR)sfx.outputBuffer, sfx.outputCount));
    }
    sfx.runningCrc = ~sfx.runningCrc;
    return sfx.runningCrc;
}

void afterWrite(UINT result) {
    if (result == (UINT)HFILE_ERROR || result != sfx.outputCount) {
        textFormat(sfx.messageBuffer, MESSAGE_BUFFER, CatalogText(TEXT_WRITE_ERROR), sfx.outputPath);
        showFatal(sfx.messageBuffer);
    }
    if (pollForAbort()) unwindToAbortPoint(2);
}

uint16_t progressPercent() {
    // Nothing to unzip counts as all of it done.
    if (sfx.header.totalSize == 0) return 100;
    return (uint16_t)((uint64_t)sfx.bytesDone * 100 / sfx.header.totalSize);
}
