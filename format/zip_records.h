// The ZIP records as the stub walks them and kestra-pack writes them: the
// record signatures, the records' layouts with their decoders and encoders,
// the flags and methods the stub acts on, the extra fields either side
// reads or writes, the labels of a spanned set's disks, and the limits of
// what the stub takes (a name, a password).
//
// Both sides include this file and nothing else defines these values. Like
// package_format.h it uses no Win32 declarations and no library code, and
// decodes byte by byte, little-endian.
#pragma once

#include <stdint.h>

#include "format/package_format.h"

// The record signatures the stub knows, by index. A spanned set's first
// volume opens with the spanning marker, whose value is also the data
// descriptor's signature. The walk ends at the ZIP64 end record as at the
// plain one.
enum ZipSignature : unsigned {
    SIG_SPAN_MARKER = 0,
    SIG_TEMP_SPAN_MARKER = 1,
    SIG_END_RECORD = 2,
    SIG_CENTRAL_HEADER = 3,
    SIG_LOCAL_HEADER = 4,
    SIG_ZIP64_END = 5,
    SIG_COUNT = 6,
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
    {'K', 0x07, 0x08}, {'K', '0', '0'}, {'K', 0x05, 0x06}, {'K', 0x01, 0x02}, {'K', 0x03, 0x04}, {'K', 0x06, 0x06},
};

// A signature as the little-endian word in front of its record, for the
// packager (never for stub code: the word would stand in the stub's image).
constexpr uint32_t zipSignatureWord(const unsigned char* tail) {
    return ZIP_SIG_LEAD | (uint32_t)tail[0] << 8 | (uint32_t)tail[1] << 16 | (uint32_t)tail[2] << 24;
}
constexpr uint32_t zipSignatureWord(ZipSignature which) {
    return zipSignatureWord(ZIP_SIG_TAILS[which]);
}
// The ZIP64 end record (SIG_ZIP64_END to the stub, which reads no further)
// and its locator, which the stub never reads.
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

// The records' fixed parts, each field's offset counted from the first byte
// of the record's signature. The local and the central header hold the
// fields from the version needed to the name's length in the same order,
// the central one two bytes further on.
enum : unsigned {
    LOCAL_OFF_VERSION_NEEDED = 4,
    LOCAL_OFF_FLAGS = 6,
    LOCAL_OFF_METHOD = 8,
    LOCAL_OFF_TIME = 10,
    LOCAL_OFF_DATE = 12,
    LOCAL_OFF_CRC = 14,
    LOCAL_OFF_COMPRESSED = 18,
    LOCAL_OFF_UNCOMPRESSED = 22,
    LOCAL_OFF_NAME_LENGTH = 26,
    LOCAL_OFF_EXTRA_LENGTH = 28,

    CENTRAL_OFF_VERSION_MADE_BY = 4,
    CENTRAL_OFF_VERSION_NEEDED = 6,
    CENTRAL_OFF_FLAGS = 8,
    CENTRAL_OFF_METHOD = 10,
    CENTRAL_OFF_TIME = 12,
    CENTRAL_OFF_DATE = 14,
    CENTRAL_OFF_CRC = 16,
    CENTRAL_OFF_COMPRESSED = 20,
    CENTRAL_OFF_UNCOMPRESSED = 24,
    CENTRAL_OFF_NAME_LENGTH = 28,
    CENTRAL_OFF_EXTRA_LENGTH = 30,
    CENTRAL_OFF_COMMENT_LENGTH = 32,
    CENTRAL_OFF_DISK_START = 34,
    CENTRAL_OFF_INTERNAL_ATTRIBUTES = 36,
    CENTRAL_OFF_EXTERNAL_ATTRIBUTES = 38,
    CENTRAL_OFF_LOCAL_OFFSET = 42,

    // The descriptor's signature is optional to readers: without it the
    // fields lie ZIP_SIGNATURE_SIZE bytes earlier.
    DESCRIPTOR_OFF_CRC = 4,
    DESCRIPTOR_OFF_COMPRESSED = 8,
    DESCRIPTOR_OFF_UNCOMPRESSED = 12,

    END_OFF_DISK = 4,
    END_OFF_CENTRAL_DISK = 6,
    END_OFF_ENTRIES_ON_DISK = 8,
    END_OFF_ENTRIES = 10,
    END_OFF_CENTRAL_SIZE = 12,
    END_OFF_CENTRAL_OFFSET = 16,
    END_OFF_COMMENT_LENGTH = 20,
};

// Values that stand for "too large, see the ZIP64 records" in a 32-bit and
// a 16-bit field. The end record also counts entries in 16 bits, so a plain
// archive holds at most ZIP_MAX_ENTRIES.
inline constexpr uint32_t ZIP_MARK_32 = 0xFFFFFFFF;
inline constexpr uint16_t ZIP_MARK_16 = 0xFFFF;
inline constexpr unsigned ZIP_MAX_ENTRIES = 0xFFFE;

// The fixed fields of a local header. The stub keeps the entry it walks in
// this record and counts compressedSize down while it reads the data.
struct ZipLocalHeader {
    uint16_t versionNeeded;
    uint16_t generalFlags;
    uint16_t method;
    uint16_t modTime;
    uint16_t modDate;
    uint32_t crc32;
    uint32_t compressedSize;
    uint32_t uncompressedSize;
    uint16_t nameLength;
    uint16_t extraLength;
};

struct ZipCentralHeader {
    uint16_t versionMadeBy;
    uint16_t versionNeeded;
    uint16_t generalFlags;
    uint16_t method;
    uint16_t modTime;
    uint16_t modDate;
    uint32_t crc32;
    uint32_t compressedSize;
    uint32_t uncompressedSize;
    uint16_t nameLength;
    uint16_t extraLength;
    uint16_t commentLength;
    uint16_t diskStart;
    uint16_t internalAttributes;
    uint32_t externalAttributes;
    uint32_t localOffset;
};

struct ZipDescriptor {
    uint32_t crc32;
    uint32_t compressedSize;
    uint32_t uncompressedSize;
};

struct ZipEndRecord {
    uint16_t disk;
    uint16_t centralDisk;
    uint16_t entriesOnDisk;
    uint16_t entries;
    uint32_t centralSize;
    uint32_t centralOffset;
    uint16_t commentLength;
};

// The decoders take a record from its signature on, ZIP_*_SIZE bytes, and
// leave the signature to the caller. The encoders write every byte of the
// fixed part, the signature included, lead and tail one by one.
inline void encodeZipSignature(ZipSignature which, unsigned char* record) {
    record[0] = ZIP_SIG_LEAD;
    for (unsigned i = 0; i < 3; ++i) record[1 + i] = ZIP_SIG_TAILS[which][i];
}

inline void decodeLocalHeader(const unsigned char* record, ZipLocalHeader* h) {
    h->versionNeeded = readLe16(record + LOCAL_OFF_VERSION_NEEDED);
    h->generalFlags = readLe16(record + LOCAL_OFF_FLAGS);
    h->method = readLe16(record + LOCAL_OFF_METHOD);
    h->modTime = readLe16(record + LOCAL_OFF_TIME);
    h->modDate = readLe16(record + LOCAL_OFF_DATE);
    h->crc32 = readLe32(record + LOCAL_OFF_CRC);
    h->compressedSize = readLe32(record + LOCAL_OFF_COMPRESSED);
    h->uncompressedSize = readLe32(record + LOCAL_OFF_UNCOMPRESSED);
    h->nameLength = readLe16(record + LOCAL_OFF_NAME_LENGTH);
    h->extraLength = readLe16(record + LOCAL_OFF_EXTRA_LENGTH);
}

inline void encodeLocalHeader(const ZipLocalHeader& h, unsigned char* record) {
    encodeZipSignature(SIG_LOCAL_HEADER, record);
    writeLe16(record + LOCAL_OFF_VERSION_NEEDED, h.versionNeeded);
    writeLe16(record + LOCAL_OFF_FLAGS, h.generalFlags);
    writeLe16(record + LOCAL_OFF_METHOD, h.method);
    writeLe16(record + LOCAL_OFF_TIME, h.modTime);
    writeLe16(record + LOCAL_OFF_DATE, h.modDate);
    writeLe32(record + LOCAL_OFF_CRC, h.crc32);
    writeLe32(record + LOCAL_OFF_COMPRESSED, h.compressedSize);
    writeLe32(record + LOCAL_OFF_UNCOMPRESSED, h.uncompressedSize);
    writeLe16(record + LOCAL_OFF_NAME_LENGTH, h.nameLength);
    writeLe16(record + LOCAL_OFF_EXTRA_LENGTH, h.extraLength);
}

inline void decodeCentralHeader(const unsigned char* record, ZipCentralHeader* h) {
    h->versionMadeBy = readLe16(record + CENTRAL_OFF_VERSION_MADE_BY);
    h->versionNeeded = readLe16(record + CENTRAL_OFF_VERSION_NEEDED);
    h->generalFlags = readLe16(record + CENTRAL_OFF_FLAGS);
    h->method = readLe16(record + CENTRAL_OFF_METHOD);
    h->modTime = readLe16(record + CENTRAL_OFF_TIME);
    h->modDate = readLe16(record + CENTRAL_OFF_DATE);
    h->crc32 = readLe32(record + CENTRAL_OFF_CRC);
    h->compressedSize = readLe32(record + CENTRAL_OFF_COMPRESSED);
    h->uncompressedSize = readLe32(record + CENTRAL_OFF_UNCOMPRESSED);
    h->nameLength = readLe16(record + CENTRAL_OFF_NAME_LENGTH);
    h->extraLength = readLe16(record + CENTRAL_OFF_EXTRA_LENGTH);
    h->commentLength = readLe16(record + CENTRAL_OFF_COMMENT_LENGTH);
    h->diskStart = readLe16(record + CENTRAL_OFF_DISK_START);
    h->internalAttributes = readLe16(record + CENTRAL_OFF_INTERNAL_ATTRIBUTES);
    h->externalAttributes = readLe32(record + CENTRAL_OFF_EXTERNAL_ATTRIBUTES);
    h->localOffset = readLe32(record + CENTRAL_OFF_LOCAL_OFFSET);
}

inline void encodeCentralHeader(const ZipCentralHeader& h, unsigned char* record) {
    encodeZipSignature(SIG_CENTRAL_HEADER, record);
    writeLe16(record + CENTRAL_OFF_VERSION_MADE_BY, h.versionMadeBy);
    writeLe16(record + CENTRAL_OFF_VERSION_NEEDED, h.versionNeeded);
    writeLe16(record + CENTRAL_OFF_FLAGS, h.generalFlags);
    writeLe16(record + CENTRAL_OFF_METHOD, h.method);
    writeLe16(record + CENTRAL_OFF_TIME, h.modTime);
    writeLe16(record + CENTRAL_OFF_DATE, h.modDate);
    writeLe32(record + CENTRAL_OFF_CRC, h.crc32);
    writeLe32(record + CENTRAL_OFF_COMPRESSED, h.compressedSize);
    writeLe32(record + CENTRAL_OFF_UNCOMPRESSED, h.uncompressedSize);
    writeLe16(record + CENTRAL_OFF_NAME_LENGTH, h.nameLength);
    writeLe16(record + CENTRAL_OFF_EXTRA_LENGTH, h.extraLength);
    writeLe16(record + CENTRAL_OFF_COMMENT_LENGTH, h.commentLength);
    writeLe16(record + CENTRAL_OFF_DISK_START, h.diskStart);
    writeLe16(record + CENTRAL_OFF_INTERNAL_ATTRIBUTES, h.internalAttributes);
    writeLe32(record + CENTRAL_OFF_EXTERNAL_ATTRIBUTES, h.externalAttributes);
    writeLe32(record + CENTRAL_OFF_LOCAL_OFFSET, h.localOffset);
}

// `record` starts at the descriptor's signature; a reader of a descriptor
// without one passes the address ZIP_SIGNATURE_SIZE bytes in front of it.
inline void decodeDescriptor(const unsigned char* record, ZipDescriptor* d) {
    d->crc32 = readLe32(record + DESCRIPTOR_OFF_CRC);
    d->compressedSize = readLe32(record + DESCRIPTOR_OFF_COMPRESSED);
    d->uncompressedSize = readLe32(record + DESCRIPTOR_OFF_UNCOMPRESSED);
}

inline void encodeDescriptor(const ZipDescriptor& d, unsigned char* record) {
    encodeZipSignature(SIG_DESCRIPTOR, record);
    writeLe32(record + DESCRIPTOR_OFF_CRC, d.crc32);
    writeLe32(record + DESCRIPTOR_OFF_COMPRESSED, d.compressedSize);
    writeLe32(record + DESCRIPTOR_OFF_UNCOMPRESSED, d.uncompressedSize);
}

inline void decodeEndRecord(const unsigned char* record, ZipEndRecord* e) {
    e->disk = readLe16(record + END_OFF_DISK);
    e->centralDisk = readLe16(record + END_OFF_CENTRAL_DISK);
    e->entriesOnDisk = readLe16(record + END_OFF_ENTRIES_ON_DISK);
    e->entries = readLe16(record + END_OFF_ENTRIES);
    e->centralSize = readLe32(record + END_OFF_CENTRAL_SIZE);
    e->centralOffset = readLe32(record + END_OFF_CENTRAL_OFFSET);
    e->commentLength = readLe16(record + END_OFF_COMMENT_LENGTH);
}

inline void encodeEndRecord(const ZipEndRecord& e, unsigned char* record) {
    encodeZipSignature(SIG_END_RECORD, record);
    writeLe16(record + END_OFF_DISK, e.disk);
    writeLe16(record + END_OFF_CENTRAL_DISK, e.centralDisk);
    writeLe16(record + END_OFF_ENTRIES_ON_DISK, e.entriesOnDisk);
    writeLe16(record + END_OFF_ENTRIES, e.entries);
    writeLe32(record + END_OFF_CENTRAL_SIZE, e.centralSize);
    writeLe32(record + END_OFF_CENTRAL_OFFSET, e.centralOffset);
    writeLe16(record + END_OFF_COMMENT_LENGTH, e.commentLength);
}

// The ZIP64 end record and its locator, which lies right in front of the
// plain end record. Their offsets are from the signature; the end record's
// size field counts the bytes after itself.
enum : unsigned {
    ZIP64_LOCATOR_SIZE = 20,
    ZIP64_LOCATOR_OFF_END_RECORD = 8,  // 64 bits
    ZIP64_END_SIZE = 56,               // without extensible data
    ZIP64_END_OFF_RECORD_SIZE = 4,     // 64 bits
    ZIP64_END_SIZE_UNCOUNTED = 12,     // the signature and the size field
    ZIP64_END_OFF_DISK = 16,
    ZIP64_END_OFF_CENTRAL_DISK = 20,
    ZIP64_END_OFF_ENTRIES_ON_DISK = 24,  // 64 bits from here on
    ZIP64_END_OFF_ENTRIES = 32,
    ZIP64_END_OFF_CENTRAL_SIZE = 40,
    ZIP64_END_OFF_CENTRAL_OFFSET = 48,
    // A descriptor with 64-bit sizes, as ZIP64 writers leave behind an entry.
    DESCRIPTOR64_OFF_UNCOMPRESSED = 16,
    DESCRIPTOR64_SIZE = 24,
    // A local header's ZIP64 field of 16 bytes or more holds both sizes.
    ZIP64_EXTRA_OFF_UNCOMPRESSED = 0,
    ZIP64_EXTRA_OFF_COMPRESSED = 8,
    ZIP64_EXTRA_BOTH_SIZES = 16,
};

// Extra-field IDs. Each field is an ID and a length of 16 bits each, then
// that many bytes of data.
enum : uint16_t {
    EXTRA_ZIP64 = 0x0001,      // 64-bit sizes and offsets
    EXTRA_NTFS = 0x000A,       // reserved word, then tagged attributes
    EXTRA_TIMESTAMP = 0x5455,  // flags, then Unix times in UTC
    EXTRA_UNICODE_PATH = 0x7075,
    EXTRA_KESTRA_NAMING = 0x4B4E,  // how kestra-pack came to an entry's name
    EXTRA_UNIX_OLD = 0x5855,       // Info-ZIP's first Unix field: access and modification times
};
// The timestamp field's data: a flag byte, then the times its bits name,
// each as seconds since 1970 in 32 bits, the modification time first.
enum : unsigned {
    EXTRA_TIMESTAMP_HAS_MODIFIED = 0x01,
    EXTRA_TIMESTAMP_OFF_MODIFIED = 1,
    EXTRA_TIMESTAMP_MODIFIED_SIZE = 5,  // the data up to the modification time's end
};

// The longest comment an end record's 16-bit length gives.
inline constexpr unsigned ZIP_MAX_COMMENT = 0xFFFF;
enum : unsigned {
    EXTRA_OFF_ID = 0,
    EXTRA_OFF_SIZE = 2,
    EXTRA_FIELD_HEADER_SIZE = 4,
};

// A spanned set's disks carry the volume label SPAN_LABEL_PREFIX, a blank
// and the disk's number in three digits: "PKBACK# 001" for disk 1. A FAT
// label takes SPAN_LABEL_LIMIT characters, which is what bounds a set at
// 999 disks.
inline constexpr char SPAN_LABEL_PREFIX[] = "PKBACK#";
inline constexpr unsigned SPAN_LABEL_PREFIX_LENGTH = sizeof SPAN_LABEL_PREFIX - 1;
inline constexpr unsigned SPAN_LABEL_LIMIT = 11;

// WinZip's AES entries: method 99 with an extra field that names the
// method of the data inside; the data is the salt, a 2-byte password
// verifier, the encrypted bytes and a 10-byte authentication code.
enum : uint16_t {
    METHOD_AES = 99,
    EXTRA_AES = 0x9901,  // an extra-field ID, beside the others below
    AES_EXTRA_DATA_SIZE = 7,  // vendor version, "AE", strength, inner method
    // The field's data, counted from after its ID and length.
    AES_EXTRA_OFF_VENDOR = 0,
    AES_EXTRA_OFF_ID = 2,  // 'A', 'E'
    AES_EXTRA_OFF_STRENGTH = 4,
    AES_EXTRA_OFF_METHOD = 5,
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
