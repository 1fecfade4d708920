#include "engine/decryption.h"

#include "engine/archive_input.h"

void updateKeys(unsigned char c) {
    sfx.key0 = sfx.crcTable[(sfx.key0 ^ c) & 0xFF] ^ (sfx.key0 >> 8);
    sfx.key1 = (sfx.key1 + (sfx.key0 & 0xFF)) * 134775813u + 1;
    sfx.key2 = sfx.crcTable[(sfx.key2 ^ (sfx.key1 >> 24)) & 0xFF] ^ (sfx.key2 >> 8);
}

void initKeys(const char* password) {
    sfx.key0 = 0x12345678;
    sfx.key1 = 0x23456789;
    sfx.key2 = 0x34567890;
    for (const char* p = password; *p; ++p) updateKeys((unsigned char)*p);
}

unsigned char decryptByte() {
    uint32_t t = (sfx.key2 | 2) & 0xFFFF;
    return (unsigned char)((t * (t ^ 1)) >> 8);
}

void decryptInPlace(unsigned char* bytes, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
        unsigned char plain = (unsigned char)(bytes[i] ^ decryptByte());
        bytes[i] = plain;
        updateKeys(plain);
    }
}

bool checkEncryptionHeader() {
    if (!sfx.password) return false;

    // Read straight from the file: the input buffer must start at the payload.
    unsigned char header[ENCRYPTION_HEADER_SIZE];
    if (_lread(sfx.archiveFile, header, sizeof header) != sizeof header) readError(READ_ENCRYPTION_HEADER);

    // The entry refused a size below the header's own before it came here.
    sfx.entry.compressedSize -= sizeof header;

    initKeys(sfx.password);
    decryptInPlace(header, sizeof header);

    // Streaming writers do not know the CRC yet, so they check the time.
    unsigned char check = sfx.usesDescriptor ? (unsigned char)(sfx.entry.modTime >> 8)
                                             : (unsigned char)(sfx.entry.crc32 >> 24);
    return header[11] == check;
}
