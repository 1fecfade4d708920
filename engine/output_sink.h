// Output of an entry: IO_CHUNK-byte blocks folded into the CRC-32, written,
// counted for progress and followed by the abort poll; or, in memory mode,
// bytes laid down at a destination.
#pragma once

#include "base/sfx_state.h"

// The one-byte table and the slicing tables, built in memory at start-up.
void buildCrcTable();
void crcAccumulate(const unsigned char* bytes, unsigned length);

void sinkBeginEntry();
// Bounds the current entry's file output to `size` bytes: anything past them
// is dropped, sets outputOverrun and ends the copy or the decoding. Without
// it an entry's output is unbounded.
void sinkLimitEntry(uint64_t size);
void sinkPutByte(unsigned char b);
void sinkWrite(const unsigned char* source, unsigned n);
void sinkFlush();
// Moves the rest of the current entry's stored data from the archive input
// into the sink chunk by chunk: the same reads, writes, flushes and polls,
// in the same order, as fetchByte feeding sinkPutByte, without the per-byte
// steps.
void sinkCopyStored();
// Writes the last partial block and returns the entry's finished CRC-32.
uint32_t sinkFinishEntry();
// Checks a write's result against the count asked for (TEXT_WRITE_ERROR on failure)
// and polls for an abort.
void afterWrite(UINT result, UINT expected);
// bytesDone as a percentage of totalSize, exact; 100 when totalSize is 0.
uint16_t progressPercent();
