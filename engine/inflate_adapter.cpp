#include "engine/inflate_adapter.h"

#include <zlib.h>

#include "engine/archive_input.h"
#include "engine/output_sink.h"
#include "ui/message_boxes.h"

namespace {

voidpf allocate(voidpf, uInt items, uInt size) {
    if (size != 0 && items > 0xFFFFFFFFu / size) return Z_NULL;
    return LocalAlloc(LMEM_FIXED, (SIZE_T)items * size);
}

void release(voidpf, voidpf address) {
    LocalFree(address);
}

// Hands zlib the rest of the current chunk at once; it gives back what it
// did not use when it returns.
unsigned pullInput(void*, z_const unsigned char** next) {
    const unsigned char* bytes = nullptr;
    unsigned n = fetchSpan(&bytes);
    if (n) *next = const_cast<z_const unsigned char*>(bytes);
    return n;
}

// Passes a stretch of the window to the sink; in memory mode never past the
// destination's end. False when the destination is full, or when a file
// entry's output has passed its declared size.
bool handOver(const unsigned char* window, unsigned n) {
    if (sfx.memoryMode) {
        size_t room = (size_t)(sfx.outputLimit - sfx.outputCursor);
        if (n > room) {
            sinkWrite(window, (unsigned)room);
            return false;
        }
    }
    sinkWrite(window, n);
    // A file entry that went past its declared size ends the decoding.
    return sfx.memoryMode || !sfx.outputOverrun;
}

// zlib hands over the part of the window filled since the last full
// hand-over on every way out, errors included; that stretch is held back
// (heldBack) until the stream is known to be complete.
int flushWindow(void*, unsigned char* window, unsigned n) {
    if (n < INFLATE_WINDOW_SIZE) {
        sfx.heldBack = n;
        return 0;
    }
    return handOver(window, n) ? 0 : 1;
}

void openDecoder() {
    releaseInflateState();
    sfx.decoder = z_stream();
    sfx.decoder.zalloc = allocate;
    sfx.decoder.zfree = release;
    if (inflateBackInit(&sfx.decoder, 15, sfx.inflateWindow) != Z_OK) showFatalText("not enough memory");
    sfx.decoderOpen = true;
}

bool runDecoder() {
    sfx.decoder.next_in = Z_NULL;
    sfx.decoder.avail_in = 0;
    sfx.heldBack = 0;
    int result = inflateBack(&sfx.decoder, pullInput, nullptr, flushWindow, nullptr);
    if (sfx.decoder.next_in) {
        sfx.inputCursor = sfx.decoder.next_in;
        sfx.inputLeft = sfx.decoder.avail_in;
    }
    releaseInflateState();
    if (result != Z_STREAM_END) return false;
    return handOver(sfx.inflateWindow, sfx.heldBack);
}

}  // namespace

void releaseInflateState() {
    if (!sfx.decoderOpen) return;
    inflateBackEnd(&sfx.decoder);
    sfx.decoderOpen = false;
}

bool inflateEntry() {
    openDecoder();
    return runDecoder();
}

bool inflateMemory(const unsigned char* source, unsigned length, unsigned char* destination,
                   unsigned capacity) {
    openDecoder();
    sfx.inputCursor = source;
    sfx.inputLeft = length;
    sfx.outputCursor = destination;
    sfx.outputLimit = destination + capacity;
    sfx.memoryMode = TRUE;
    bool decoded = runDecoder();
    sfx.memoryMode = FALSE;
    sfx.inputCursor = nullptr;
    sfx.inputLeft = 0;
    return decoded;
}
