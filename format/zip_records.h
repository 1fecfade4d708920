// The ZIP records as the stub walks them and kestra-pack writes them: the
// record signatures, the records' fixed sizes, the flags and methods the
// stub acts on, and the limits of what the stub takes (a name, a password).
//
// Both sides include this file and nothing else defines these values. Like
// package_format.h it uses no Win32 declarations and no library code.
#pragma once

#include <stdint.h>

// The record signatures the stub knows, by index. A spanned set's first
// volume opens with the spanning marker, whose value is also the data
// descriptor's signature.
enum ZipSignature : unsigned {
    SIG_SPAN_MARKER = 0,
    SIG_TEMP_SPAN_MARKER = 1,
    SIG_END_RECORD = 2,
    SIG_CENTRAL_HEADER = 3,
    SIG_LOCAL_HEADER = 4,
    SIG_COUNT = 5,
    SIG_DESCRIPTOR = SIG_SPAN_MARKER,
};

// Every signature is ZIP_SIG_LEAD followed by its three-byte tail. The stub
// finds records by reading its own file, which holds the stub's image in
// front of the archive: a complete signature anywhere in that image could be
// taken for a record. So the stub keeps only the tails, one after another,
// and puts the lead in front of each at start-up; it never compares against
// a signature written as a whole word.
inline constexpr unsigned char ZIP_SIG_LEAD = 'P';
// Each row is four bytes, the last one zero: the stub finds a row by a shift.
inline constexpr unsigned char ZIP_SIG_TAILS[SIG_COUNT][4] = {
    {'K', 0x07, 0x08}, {'K', '0', '0'}, {'K', 0x05, 0x06}, {'K', 0x01, 0x02}, {'K', 0x03, 0x04},
};

// A signature as the little-endian word in front of its record, for the
// packager (never for stub code: the word would stand in the stub's image).
constexpr uint32_t zipSignatureWord(const unsigned char* tail) {
    return ZIP_SIG_LEAD | (uint32_t)tail[0] << 8 | (uint32_t)tail[1] << 16 | (uint32_t)tail[2] << 24;
}
constexpr uint32_t zipSignatureWord(ZipSignature which) {
    return zipSignatureWord(ZIP_SIG_TAILS[which]);
}
// The ZIP64 end record and its locator, which the stub never reads: the
// packager refuses them or writes the archive anew without them.
inline constexpr unsigned char ZIP64_END_TAIL[3] = {'K', 0x06, 0x06};
inline constexpr unsigned char ZIP64_LOCATOR_TAIL[3] = {'K', 0x06, 0x07};

// Fixed sizes in bytes, each record's signature included; the variable parts
// (name, extra field, comment) follow.
enum : unsigned {
    ZIP_SIGNATURE_SIZE = 4,
    ZIP_LOCAL_HEADER_SIZE = 30,
    ZIP_CENTRAL_HEADER_SIZE = 46,
    ZIP_END_RECORD_SIZE = 22,
    ZIP_DESCRIPTOR_SIZE = 16,  // with its signature, 32-bit sizes
    // In front of an encrypted entry's data, counted in its compressed size.
    ENCRYPTION_HEADER_SIZE = 12,
};

// General-purpose flag bits and compression methods.
enum : uint16_t {
    FLAG_ENCRYPTED = 0x1,
    FLAG_DESCRIPTOR = 0x8,  // CRC-32 and sizes follow the data
    FLAG_UTF8_NAME = 0x800,
    METHOD_STORED = 0,
    METHOD_DEFLATED = 8,
};

// WinZip's AES entries: method 99 with an extra field that names the
// method of the data inside; the data is the salt, a 2-byte password
// verifier, the encrypted bytes and a 10-byte authentication code.
enum : uint16_t {
    METHOD_AES = 99,
    EXTRA_AES = 0x9901,
    AES_EXTRA_DATA_SIZE = 7,  // vendor version, "AE", strength, inner method
    AES_VENDOR_AE1 = 1,       // the CRC-32 is stored and checked
    AES_VENDOR_AE2 = 2,       // no CRC-32: the code alone vouches for the data
};
enum : unsigned {
    AES_BLOCK_SIZE = 16,
    AES_VERIFIER_SIZE = 2,
    AES_CODE_SIZE = 10,
    AES_KEY_MAX = 32,
    AES_SALT_MAX = 16,
    AES_VERSION_NEEDED = 51,  // what archivers write for AES entries
};
// Strength 1, 2, 3: AES-128, -192, -256.
constexpr unsigned aesKeySize(unsigned strength) { return 8 + 8 * strength; }
constexpr unsigned aesSaltSize(unsigned strength) { return 4 + 4 * strength; }

// What the stub can take: a stored name of at most SFX_NAME_MAX bytes, a
// typed password of at most SFX_PASSWORD_MAX characters.
inline constexpr unsigned SFX_NAME_MAX = 200;
inline constexpr unsigned SFX_PASSWORD_MAX = 254;
