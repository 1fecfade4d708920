// The ZIP records the packager reads and writes: a checked reader for
// archives written by common tools, and a writer that lays the records out
// the way the stub walks them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "builder/package_builder.h"

namespace kpack::detail {

// Record signatures, as little-endian words.
constexpr uint32_t SIG_LOCAL = 0x04034b50;
constexpr uint32_t SIG_CENTRAL = 0x02014b50;
constexpr uint32_t SIG_END = 0x06054b50;
constexpr uint32_t SIG_ZIP64_END = 0x06064b50;
constexpr uint32_t SIG_ZIP64_LOCATOR = 0x07064b50;
constexpr uint32_t SIG_DESCRIPTOR = 0x08074b50;

constexpr uint16_t FLAG_ENCRYPTED = 0x1;
constexpr uint16_t FLAG_DESCRIPTOR = 0x8;
constexpr uint16_t FLAG_UTF8_NAME = 0x800;
constexpr size_t MAX_NAME_LENGTH = 200;

struct ZipEntry {
    std::string name;
    uint16_t versionMadeBy = 20;
    uint16_t versionNeeded = 20;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t crc = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    uint16_t internalAttributes = 0;
    uint32_t externalAttributes = 0;
    Bytes localExtra;
    Bytes centralExtra;
    std::string comment;
    std::span<const uint8_t> data;  // compressedSize bytes, encryption header included
};

struct ZipArchive {
    std::vector<ZipEntry> entries;  // in file order
    std::string comment;
};

// Parses and checks an archive. The entries' data views point into `zip`.
ZipArchive readZip(const Bytes& zip);

// Refuses names the stub could not hold or would refuse: names that would
// leave the target folder, name a device, or are empty. `utf8`: the name is
// UTF-8 (bit 11), else ANSI.
void checkEntryName(const std::string& name, bool utf8);

// Unpacks an entry's data (not encrypted) as the stub will and compares the
// result with the CRC-32 and the size its header declares. False, with the
// problem in words, when they differ or the data does not unpack.
bool entryUnpacks(uint16_t method, uint32_t crc, uint32_t uncompressedSize, std::span<const uint8_t> data,
                  std::string& problem);

struct WrittenZip {
    Bytes bytes;
    uint64_t endRecordOffset = 0;  // from the start of `bytes`
};

// Writes local records in order, then the central directory and the end
// record, with every offset counted from `base`. An entry with the
// descriptor flag gets a 16-byte descriptor with its signature.
WrittenZip writeZip(const ZipArchive& archive, uint64_t base);

// Where a spanned set may put the archive's bytes.
struct SpanLimits {
    uint64_t firstRoom = 0;   // archive bytes that disk 1 can take
    uint64_t firstBase = 0;   // where they start in disk 1's volume file
    uint64_t firstAlign = 0;  // non-zero: a cut inside entry data on disk 1 must end
                              // its volume file at a multiple of this
    uint64_t capacity = 0;    // archive bytes that every later disk can take
    unsigned maxDisks = 0;
};

// The archive as the volumes of a spanned set, one piece per disk: the
// spanning marker first, the local records in order, and the central
// directory with the end record whole on the last disk, with disk numbers
// and offsets within each volume file. Entry data runs across disks where
// it must; the records the stub reads whole (a local header with its name,
// extra field and encryption header, a data descriptor, the central
// directory) are never split. Throws when the limits leave no way to do so.
std::vector<Bytes> writeSpannedZip(const ZipArchive& archive, const SpanLimits& limits);

}  // namespace kpack::detail
