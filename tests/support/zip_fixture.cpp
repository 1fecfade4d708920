/*
 * Builds ZIP bytes in memory for tests, from little-endian field writers, CRC-32, raw deflate,
 * deterministic pattern bytes and traditional encryption. A ZipFixture appends records to one byte
 * string strictly in call order. local() also keeps a copy of each entry with the offset where its
 * header began, so that centralDirectory() can later write matching central headers. The first
 * central header fixes where the directory starts, and end() derives the directory's size and the
 * entry count from it. Archives are therefore made as locals, then central headers, then end;
 * raw() slips any bytes in between.
 */
#include "tests/support/zip_fixture.h"

#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kestra_test {

// Low byte first: 0x1234 gives the bytes 0x34, 0x12.
std::string le16(uint16_t value) {
    return std::string{(char)(value & 0xFF), (char)(value >> 8)};
}

// Low half first: 0x12345678 gives 78 56 34 12.
std::string le32(uint32_t value) {
    return le16((uint16_t)(value & 0xFFFF)) + le16((uint16_t)(value >> 16));
}

// zlib's CRC-32 started from 0; an empty string gives 0.
uint32_t crc32Of(const std::string& bytes) {
    return (uint32_t)crc32(0, (const Bytef*)bytes.data(), (uInt)bytes.size());
}

std::string digest(const std::string& bytes) {
    // 40 bytes hold the longest text: 20 digits, " bytes ", 8 hex digits and the terminator, 36 in
    // all.
    char text[40];
    snprintf(text, sizeof text, "%zu bytes %08x", bytes.size(), crc32Of(bytes));
    return text;
}

std::string deflateRaw(const std::string& bytes) {
    z_stream z{};
    // Window bits of -15 select a raw stream with no zlib header or trailer.
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound sizes the buffer so that a single Z_FINISH call can finish the stream; anything
    // other than Z_STREAM_END throws, after deflateEnd has freed the stream.
    std::string out(deflateBound(&z, bytes.size()), '\0');
    z.next_in = (Bytef*)bytes.data();
    z.avail_in = (uInt)bytes.size();
    z.next_out = (Bytef*)out.data();
    z.avail_out = (uInt)out.size();
    int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

std::string patternBytes(size_t size, unsigned seed) {
    std::string out(size, '\0');
    // The seed is spread by a multiply so that neighbouring seeds start far apart; each byte then
    // comes from the high bits of a linear congruential step, so the same size and seed always
    // give the same bytes.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = (char)(x >> 23);
    }
    return out;
}

namespace {

// The three keys of traditional ZIP encryption, from their fixed starting values: update() mixes
// one plain byte into them through the CRC table, and stream() derives the next key byte from k2.
struct Keys {
    uint32_t k0 = 0x12345678, k1 = 0x23456789, k2 = 0x34567890;
    const z_crc_t* table = get_crc_table();
    void update(uint8_t c) {
        k0 = table[(k0 ^ c) & 0xFF] ^ (k0 >> 8);
        k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
        k2 = table[(k2 ^ (k1 >> 24)) & 0xFF] ^ (k2 >> 8);
    }
    uint8_t stream() const {
        uint32_t t = (k2 | 2) & 0xFFFF;
        return (uint8_t)((t * (t ^ 1)) >> 8);
    }
};

}  // namespace

std::string encryptTraditional(const std::string& password, const std::string& plain, uint8_t checkByte) {
    Keys keys;
    // The keys take in every password byte before any text is encrypted.
    for (unsigned char c : password) keys.update(c);
    // The 12-byte encryption header is 11 fixed pattern bytes, so the output is repeatable, then
    // the check byte; the result is 12 bytes longer than plain.
    std::string text = patternBytes(11, 7) + (char)checkByte + plain;
    for (char& c : text) {
        uint8_t p = (uint8_t)c;
        // The key byte is taken before update(), and update() takes the plain byte, not the
        // encrypted one; swapping either gives text no reader can decrypt.
        c = (char)(p ^ keys.stream());
        keys.update(p);
    }
    return text;
}

FixtureEntry storedEntry(const std::string& name, const std::string& content) {
    FixtureEntry e;
    e.name = name;
    e.data = content;
    // Method stays 0 (stored), so data and content are the same bytes.
    e.content = content;
    return e;
}

FixtureEntry deflatedEntry(const std::string& name, const std::string& content) {
    FixtureEntry e;
    e.name = name;
    // Method 8 is deflate; CRC and uncompressed size still default from content, compressed size
    // from data.
    e.method = 8;
    e.data = deflateRaw(content);
    e.content = content;
    return e;
}

std::string dataDescriptor(uint32_t crc, uint32_t compressedSize, uint32_t uncompressedSize) {
    // Signature plus three 4-byte fields: 16 bytes.
    return std::string("PK\x07\x08", 4) + le32(crc) + le32(compressedSize) + le32(uncompressedSize);
}

namespace {

// The fields that a local and a central header share, from the version
// needed to the name length.
std::string commonFields(const FixtureEntry& e) {
    // Each optional falls back to what data, content or name imply, so a test can write one wrong
    // field without changing the bytes that follow.
    return le16(e.versionNeeded) + le16(e.flags) + le16(e.method) + le16(e.time) + le16(e.date) +
           le32(e.crc.value_or(crc32Of(e.content))) +
           le32(e.compressedSize.value_or((uint32_t)e.data.size())) +
           le32(e.uncompressedSize.value_or((uint32_t)e.content.size())) +
           le16(e.nameLength.value_or((uint16_t)e.name.size()));
}

}  // namespace

ZipFixture& ZipFixture::local(const FixtureEntry& e) {
    // The offset is taken before appending, so it points at this header's signature.
    locals_.emplace_back(e, (uint32_t)data_.size());
    data_ += std::string("PK\x03\x04", 4) + commonFields(e) + le16((uint16_t)e.extra.size()) + e.name +
             e.extra + e.data + e.descriptor;
    return *this;
}

ZipFixture& ZipFixture::raw(const std::string& bytes) {
    data_ += bytes;
    return *this;
}

ZipFixture& ZipFixture::tempSpanMarker() {
    return raw("PK00");
}

ZipFixture& ZipFixture::spanMarker() {
    return raw(std::string("PK\x07\x08", 4));
}

ZipFixture& ZipFixture::central(const FixtureEntry& e, uint32_t localOffset) {
    // Only the first call sets the start, so end() measures the directory from its first central
    // header.
    if (!centralStart_) centralStart_ = (uint32_t)data_.size();
    ++centralCount_;
    // Version made by is 20; disk number, attributes and comment-independent fields are zero.
    data_ += std::string("PK\x01\x02", 4) + le16(20) + commonFields(e) + le16((uint16_t)e.extra.size()) +
             le16((uint16_t)e.comment.size()) + le16(0) + le16(0) + le32(0) + le32(localOffset) + e.name +
             e.extra + e.comment;
    return *this;
}

ZipFixture& ZipFixture::centralDirectory() {
    // Writes one central header per local() call, in the same order; calling it twice writes them
    // all twice and doubles the count.
    for (const auto& [entry, offset] : locals_) central(entry, offset);
    return *this;
}

ZipFixture& ZipFixture::end(const std::string& comment) {
    // With no central header the directory starts here and has size 0.
    uint32_t start = centralStart_.value_or((uint32_t)data_.size());
    // The size is taken before the end record is appended: two locals of 40 and 50 bytes and
    // central headers of 100 bytes give start 90 and size 100.
    data_ += std::string("PK\x05\x06", 4) + le16(0) + le16(0) + le16(centralCount_) + le16(centralCount_) +
             le32((uint32_t)data_.size() - start) + le32(start) + le16((uint16_t)comment.size()) + comment;
    return *this;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize)bytes.size());
    // A failed open or write throws with the path.
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as binary; a file that cannot be opened throws.
    if (!in) throw std::runtime_error("cannot read " + path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace kestra_test
