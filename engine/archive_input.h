// The byte source of an entry's data: IO_CHUNK-byte chunks of the archive file,
// never past the entry's data, decrypted in place when the entry is
// encrypted; or a block in memory for the built-in resources.
#pragma once

#include "base/sfx_state.h"

// Codes of readError, one per read that can fail.
enum ReadErrorCode {
    READ_NAME = 1,
    READ_ENTRY_DATA = 2,
    READ_LOCAL_HEADER_NEXT_VOLUME = 3,
    READ_LOCAL_HEADER = 4,
    READ_CENTRAL_HEADER = 6,
    READ_END_RECORD = 7,
    READ_SIGNATURE_NEXT_VOLUME = 8,
    READ_SIGNATURE = 9,
    READ_ENCRYPTION_HEADER = 14,
};

// Next byte into *cell; false at the end of the data (cell unchanged).
bool fetchByte(uint16_t* cell);
// Refills inputBuffer; the number of bytes now available, 0 at the end.
unsigned refillInput();
// Hands out every byte left in the current chunk or memory block at once
// (refilling first when it is used up) and marks them delivered; the count,
// 0 at the end of the data. The same reads as fetchByte, without the
// per-byte step: for decoders that take their input in buffers.
unsigned fetchSpan(const unsigned char** bytes);
// Exactly n bytes from archiveFile into buffer, then buffer[n] = 0;
// readError(READ_NAME) otherwise. The buffer must hold n + 1 bytes.
void readExact(unsigned n, char* buffer);
// Moves archiveFile forward over `count` bytes. A skip never goes back and
// never leaves the file: one that would pass its end is readError(code).
void skipArchive(uint64_t count, int code);
// Text 36 naming modulePath, " <code>" appended, through showFatal.
[[noreturn]] void readError(int code);
