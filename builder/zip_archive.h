// The ZIP records the packager reads and writes: a checked reader for
// archives written by common tools, and a writer that lays the records out
// the way the stub walks them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "format/zip_records.h"

namespace kpack::detail {

// Record signatures, as the little-endian words in front of the records.
constexpr uint32_t SIG_WORD_LOCAL = zipSignatureWord(SIG_LOCAL_HEADER);
constexpr uint32_t SIG_WORD_CENTRAL = zipSignatureWord(SIG_CENTRAL_HEADER);
constexpr uint32_t SIG_WORD_END = zipSignatureWord(SIG_END_RECORD);
constexpr uint32_t SIG_WORD_DESCRIPTOR = zipSignatureWord(SIG_DESCRIPTOR);
constexpr uint32_t SIG_WORD_SPAN_MARKER = zipSignatureWord(SIG_SPAN_MARKER);
constexpr uint32_t SIG_WORD_TEMP_SPAN_MARKER = zipSignatureWord(SIG_TEMP_SPAN_MARKER);
constexpr uint32_t SIG_WORD_ZIP64_END = zipSignatureWord(ZIP64_END_TAIL);
constexpr uint32_t SIG_WORD_ZIP64_LOCATOR = zipSignatureWord(ZIP64_LOCATOR_TAIL);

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

// The fixed part of the record at `at`, decoded; throws when the bytes end
// before it does. The signature is the caller's to check.
ZipLocalHeader localHeaderAt(const Bytes& b, uint64_t at);
ZipCentralHeader centralHeaderAt(const Bytes& b, uint64_t at);
ZipEndRecord endRecordAt(const Bytes& b, uint64_t at);
// `at` is where the descriptor's signature is, or would be.
ZipDescriptor descriptorAt(const Bytes& b, uint64_t at);

// What of an entry's local header disagrees with the central directory's
// record (`central`): "name", "method", "flags", "CRC-32" or "sizes"; null
// when nothing does. The CRC and sizes are compared only where the local
// header holds them (no descriptor flag).
const char* localDisagreement(const ZipLocalHeader& local, const std::string& localName, const ZipEntry& central);
// The reader's refusals of such an entry and of one whose descriptor does
// not match, for whoever else finds them first.
Error localHeaderDisagrees(const std::string& name, const char* what);
Error descriptorDisagrees(const std::string& name);

// The data of the first field `id` in an extra field, its length in *size;
// null when there is none or the fields run past the end.
const uint8_t* findExtraField(const Bytes& extra, uint16_t id, size_t* size);

// Parses and checks an archive. The entries' data views point into `zip`.
ZipArchive readZip(const Bytes& zip);

// Unpacks an entry's data (not encrypted) as the stub will and compares the
// result with the CRC-32 and the size its header declares. False, with the
// problem in words, when they differ or the data does not unpack.
bool entryUnpacks(uint16_t method, uint32_t crc, uint32_t uncompressedSize, std::span<const uint8_t> data,
                  std::string& problem);

// The records, each written whole at the end of `b`: the one writer of
// each record for single archives, spanned sets and archives written anew.
// A local header with the entry's name and local extra field.
void putLocalHeader(Bytes& b, const ZipEntry& e);
// A data descriptor with its signature, in its 16-byte form.
void putDescriptor(Bytes& b, uint32_t crc, uint32_t compressedSize, uint32_t uncompressedSize);
// A central directory record: `disk` holds the entry's local header at
// `localOffset`.
void putCentralHeader(Bytes& b, const ZipEntry& e, uint16_t disk, uint32_t localOffset);
// The end record of an archive whose central directory, on `disk` too,
// holds `entries` records.
void putEndRecord(Bytes& b, uint16_t disk, uint16_t entries, uint32_t centralSize, uint32_t centralOffset,
                  const std::string& comment);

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
