// Raw DEFLATE decoding through zlib's callback interface with inflateWindow
// as the 32 KiB window.
#pragma once

#include "base/sfx_state.h"

// Decodes the current entry from the archive input into the output sink.
bool inflateEntry();
// Decodes `length` bytes at `source` into `destination`, writing at most
// `capacity` bytes; false when the stream is damaged or does not fit.
bool inflateMemory(const unsigned char* source, unsigned length, unsigned char* destination,
                   unsigned capacity);
// Frees the decoder's state if a decode is still open. A run that unwinds
// out of a hand-over calls this on its way out; harmless at any other time.
void releaseInflateState();
