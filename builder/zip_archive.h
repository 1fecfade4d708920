// The ZIP records the packager reads and writes: a checked reader for
// archives written by common tools, and a writer that lays the records out
// the way the stub walks them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "builder/byte_stream.h"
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
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint16_t internalAttributes = 0;
    uint32_t externalAttributes = 0;
    Bytes localExtra;    // without a ZIP64 field: the writer adds one where a value needs it
    Bytes centralExtra;
    std::string comment;
    uint64_t dataOffset = 0;  // in the archive's source: compressedSize bytes, encryption header included
    bool forceZip64 = false;  // ZIP64 fields written although the sizes fit (decided before they were known)
};

struct ZipArchive {
    std::vector<ZipEntry> entries;  // in file order
    std::string comment;
    std::shared_ptr<const Source> source;  // where the entries' data lies
};

// The fixed part of the record at `at`, decoded; throws when the bytes end
// before it does. The signature is the caller's to check.
ZipLocalHeader localHeaderAt(const Source& b, uint64_t at);
ZipCentralHeader centralHeaderAt(const Source& b, uint64_t at);
ZipEndRecord endRecordAt(const Source& b, uint64_t at);
// `at` is where the descriptor's signature is, or would be.
ZipDescriptor descriptorAt(const Source& b, uint64_t at);

// What of an entry's local header disagrees with the central directory's
// record (`central`): "name", "method", "flags", "CRC-32" or "sizes"; null
// when nothing does. The CRC and sizes are compared only where the local
// header holds them (no descriptor flag); `uncompressedSize` and
// `compressedSize` are the local header's, its ZIP64 field read.
const char* localDisagreement(const ZipLocalHeader& local, uint64_t uncompressedSize, uint64_t compressedSize,
                              const std::string& localName, const ZipEntry& central);
// The reader's refusals of such an entry and of one whose descriptor does
// not match, for whoever else finds them first.
Error localHeaderDisagrees(const std::string& name, const char* what);
Error descriptorDisagrees(const std::string& name);

// The data of the first field `id` in an extra field, its length in *size;
// null when there is none or the fields run past the end.
const uint8_t* findExtraField(const Bytes& extra, uint16_t id, size_t* size);

// Parses and checks an archive, reading its records only; the entries'
// data stays in `source`.
ZipArchive readZip(std::shared_ptr<const Source> source);
// The same over bytes that outlive the archive.
ZipArchive readZip(const Bytes& zip);

// Unpacks an entry's data (not encrypted) as the stub will and compares the
// result with the CRC-32 and the size its header declares. False, with the
// problem in words, when they differ or the data does not unpack.
bool entryUnpacks(uint16_t method, uint32_t crc, uint64_t uncompressedSize, const Source& source, uint64_t offset,
                  uint64_t compressedSize, std::string& problem);

// ZIP64 is written only where a value needs it, so that an archive that
// fits the plain records is written exactly as without ZIP64: an entry of
// ZIP_MARK_32 bytes or more (either size) gets all ones in both sizes of its
// local header and a ZIP64 field with both, a central record marks each of
// its values that does not fit, and the end records go ZIP64 for more than
// ZIP_MAX_ENTRIES entries or a central directory that does not fit.
bool needsZip64(const ZipEntry& e);

// The records, each written whole at the end of `b`: the one writer of
// each record for single archives, spanned sets and archives written anew.
// A local header with the entry's name and local extra field.
void putLocalHeader(Bytes& b, const ZipEntry& e);
// A data descriptor with its signature: 16 bytes, or 24 with 64-bit sizes
// after a ZIP64 local header.
void putDescriptor(Bytes& b, const ZipEntry& e);
// A central directory record: `disk` holds the entry's local header at
// `localOffset`.
void putCentralHeader(Bytes& b, const ZipEntry& e, uint16_t disk, uint64_t localOffset);
// The end record of an archive whose central directory, on `disk` too,
// holds `entries` records; preceded by the ZIP64 end record and its locator
// when a value needs them. `at` is where the records start, counted as the
// offsets are.
void putEndRecords(Bytes& b, uint16_t disk, uint64_t entries, uint64_t centralSize, uint64_t centralOffset,
                   uint64_t at, const std::string& comment);

struct WrittenZip {
    Bytes bytes;
    uint64_t endRecordOffset = 0;  // the plain end record, from the start of `bytes`
};

// Writes local records in order, then the central directory and the end
// record, with every offset counted from `base`. An entry with the
// descriptor flag gets a descriptor with its signature.
WrittenZip writeZip(const ZipArchive& archive, uint64_t base);
// The same into `sink`, whose present position is `base`; returns the
// plain end record's offset.
uint64_t writeZip(const ZipArchive& archive, uint64_t base, Sink& sink);
// The central directory and the end records of `archive`, whose entries'
// local headers lie at `offsets`, written at the sink's position, which is
// `base` + position in offsets; returns the plain end record's offset.
uint64_t writeCentralDirectory(Sink& sink, const ZipArchive& archive, const std::vector<uint64_t>& offsets,
                               uint64_t base);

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
// directory) are never split.
//
// The local records are seen as one stream that the volumes cut into
// pieces: where each one starts in it, and how it is made up.
struct SpannedRecord {
    uint64_t start = 0;
    uint32_t header = 0;      // the local header's bytes
    uint16_t opening = 0;     // the encryption header, which goes with the local header
    uint8_t descriptor = 0;   // the data descriptor's bytes after the data
};

class SpannedZip {
public:
    // Lays the volumes out from the entries' records alone, before any
    // data is read; throws when the limits leave no way to do so.
    SpannedZip(const ZipArchive& archive, const SpanLimits& limits);
    size_t volumes() const { return cuts_.size(); }
    // Writes volume `index` (from 0) at the sink's position: its stretch of
    // the local records, entry data copied a block at a time from the
    // archive's source, and on the last one the central directory and the
    // end records.
    void writeVolume(size_t index, Sink& sink) const;

private:
    struct Stretch;
    Stretch stretch(size_t index) const;
    size_t recordAt(uint64_t at) const;
    size_t firstStretchAfter(uint64_t at) const;
    uint64_t lastCut(uint64_t from, uint64_t limit, uint64_t base, uint64_t align) const;
    std::string what(size_t stretchIndex) const;
    uint64_t volumeStart(size_t index) const { return index == 0 ? 0 : cuts_[index - 1]; }
    void writeStream(uint64_t from, uint64_t to, Sink& sink) const;

    const ZipArchive& archive_;
    SpanLimits limits_;
    std::vector<SpannedRecord> records_;
    uint64_t size_ = 0;          // the stream's length
    std::vector<uint64_t> cuts_;  // where each volume's stretch of the stream ends
};

}  // namespace kpack::detail
