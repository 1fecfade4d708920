#include "engine/decryption.h"

#include "engine/archive_input.h"
#include "format/zip_encryption.h"

namespace {

// The stub's step of the CRC register: its table, made at start-up.
struct TableStep {
    uint32_t operator()(uint32_t crc, unsigned char c) const { return sfx.crcTables[0][(crc ^ c) & 0xFF] ^ (crc >> 8); }
};

}  // namespace

void updateKeys(unsigned char c) {
    zipUpdateKeys(sfx.key0, sfx.key1, sfx.key2, c, TableStep());
}

void initKeys(const char* password) {
    zipInitKeys(sfx.key0, sfx.key1, sfx.key2, password, TableStep());
}

unsigned char decryptByte() {
    return zipKeyStreamByte(sfx.key2);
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
