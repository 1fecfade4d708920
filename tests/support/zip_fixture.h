// A raw ZIP writer for hostile fixtures: every field of every record can be
// set by hand, so that a damaged or unusual archive is one line of a test.
// Defaults give a well-formed archive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestra_test {

std::string le16(uint16_t value);
std::string le32(uint32_t value);
uint32_t crc32Of(const std::string& bytes);
// Size and CRC-32 of a byte string: compared instead of the bytes, so that
// a failure reads "3000 bytes 1a2b3c4d" rather than pages of binary.
std::string digest(const std::string& bytes);
// A raw DEFLATE stream (no zlib or gzip wrapper) of `bytes`.
std::string deflateRaw(const std::string& bytes);
// `size` bytes of a repeating, not too regular pattern.
std::string patternBytes(size_t size, unsigned seed = 1);
// The traditional ZIP encryption of `plain` behind a 12-byte encryption
// header whose last plaintext byte is `checkByte`.
std::string encryptTraditional(const std::string& password, const std::string& plain, uint8_t checkByte);

struct FixtureEntry {
    std::string name;
    std::string data;     // the bytes as they lie after the header (compressed, encrypted)
    std::string content;  // what they stand for; sets the CRC and uncompressed size defaults
    uint16_t versionNeeded = 20;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t time = 0;
    uint16_t date = 0x21;
    std::optional<uint32_t> crc;               // default: CRC-32 of content
    std::optional<uint32_t> compressedSize;    // default: data's size
    std::optional<uint32_t> uncompressedSize;  // default: content's size
    std::optional<uint16_t> nameLength;        // default: name's size
    std::string extra;
    std::string descriptor;  // written after the data, as is
    std::string comment;     // central header only
};

FixtureEntry storedEntry(const std::string& name, const std::string& content);
FixtureEntry deflatedEntry(const std::string& name, const std::string& content);
// A 16-byte data descriptor with its signature.
std::string dataDescriptor(uint32_t crc, uint32_t compressedSize, uint32_t uncompressedSize);

class ZipFixture {
public:
    // A local header, its name, extra field, data and descriptor; remembered
    // for centralDirectory().
    ZipFixture& local(const FixtureEntry& entry);
    // Bytes laid down as they are: stray bytes, markers, truncated records.
    ZipFixture& raw(const std::string& bytes);
    ZipFixture& tempSpanMarker();  // "PK00"
    ZipFixture& spanMarker();      // "PK\x07\x08"
    // One central header; its offset field points at `localOffset`.
    ZipFixture& central(const FixtureEntry& entry, uint32_t localOffset = 0);
    // A central header for every local header written so far.
    ZipFixture& centralDirectory();
    // The end record, with the counts and the central directory's place.
    ZipFixture& end(const std::string& comment = "");

    const std::string& bytes() const { return data_; }
    size_t size() const { return data_.size(); }

private:
    std::string data_;
    std::vector<std::pair<FixtureEntry, uint32_t>> locals_;
    std::optional<uint32_t> centralStart_;
    uint16_t centralCount_ = 0;
};

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);

}  // namespace kestra_test
