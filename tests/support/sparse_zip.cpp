/*
 * Writes multi-GiB test packages as sparse files and checks extracted trees without reading their
 * holes. CRC-32s of zero runs come from crc32_combine rather than from data, sparseFileCrc and
 * copySparseRange walk a file's data and holes with SEEK_DATA and SEEK_HOLE, and the entry helpers
 * describe an entry as literal bytes, repeated bytes and a hole. SparsePackage streams local
 * headers and data from archiveOffset_ onward, buffering small writes and seeking over holes,
 * keeps a Central record per entry, and in finish writes the central directory and end records,
 * then patches the stub and its header record into the space left at offset 0.
 */
#include "tests/support/sparse_zip.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "format/package_format.h"
#include "tests/support/test_stub.h"

namespace kestra_test {
namespace {

// Little-endian encoding of the low `bytes` bytes of value; higher bytes are dropped, so
// le(0x12345, 2) gives 0x45, 0x23.
std::string le(uint64_t value, unsigned bytes) {
    std::string out(bytes, '\0');
    for (unsigned i = 0; i < bytes; ++i) out[i] = (char)(value >> (8 * i));
    return out;
}

// errno is read here, so this must be called right after the failing system call.
void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

const uint32_t kMark32 = 0xFFFFFFFFu;
const size_t kFlushBlock = 1 << 20;  // zeros per repeated DEFLATE block
const uint32_t kConfigOffset = 0x600;  // the synthetic stub's end: the configuration section's start
const char kConfigBlock[5] = {0, 0, 0, 0, 0};  // five empty texts

}  // namespace

uint32_t crcOfZeros(uint64_t count) {
    // CRCs of 2^k zeros, doubled by crc32_combine; the count's bits pick them.
    uint32_t crc = 0;
    const unsigned char zero = 0;
    uint32_t power = crc32(0, &zero, 1);
    // bit doubles each pass and power tracks the CRC of `bit` zeros; the `bit &&` test stops once
    // the shift runs past 63 bits. For count 5: bit 1 adds one zero, bit 2 is skipped, bit 4 adds
    // four, giving the CRC of five zeros.
    for (uint64_t bit = 1; bit && bit <= count; bit <<= 1) {
        // Since every byte is zero, the order in which the pieces are joined does not matter.
        if (count & bit) crc = crc32_combine(crc, power, (z_off_t)bit);
        power = crc32_combine(power, power, (z_off_t)bit);
    }
    return crc;
}

uint32_t crcOfHeadAndZeros(const std::string& head, uint64_t size) {
    uint32_t crc = crc32(0, (const Bytef*)head.data(), (uInt)head.size());
    // size must be at least head's length; zeros is what remains after the head.
    uint64_t zeros = size - head.size();
    // With no zeros the head's own CRC is the answer, so crcOfZeros(0) is never combined.
    return zeros ? crc32_combine(crc, crcOfZeros(zeros), (z_off_t)zeros) : crc;
}

uint32_t sparseFileCrc(const std::string& hostPath, uint64_t* size) {
    int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("open " + hostPath);
    // end is the file's length; a hole after the last data up to it still counts as zeros.
    off_t end = lseek(fd, 0, SEEK_END);
    uint32_t crc = 0;
    std::vector<unsigned char> buffer(1 << 16);
    for (off_t at = 0; at < end;) {
        off_t data = lseek(fd, at, SEEK_DATA);
        // SEEK_DATA fails when only a hole remains after `at`, so the rest up to end is folded in
        // as zeros.
        if (data < 0) data = end;  // nothing but a hole to the end
        if (data > at) {
            crc = crc32_combine(crc, crcOfZeros((uint64_t)(data - at)), data - at);
            at = data;
            continue;
        }
        // The data run ends at the next hole, or at end when none is reported.
        off_t holeAt = lseek(fd, at, SEEK_HOLE);
        if (holeAt < 0) holeAt = end;
        // SEEK_HOLE moved the file offset, so it is put back to `at` before reading.
        lseek(fd, at, SEEK_SET);
        while (at < holeAt) {
            size_t want = (size_t)std::min<off_t>(holeAt - at, (off_t)buffer.size());
            ssize_t n = read(fd, buffer.data(), want);
            // A short read is taken as it comes, but zero or an error inside a data run fails the
            // whole CRC.
            if (n <= 0) fail("read " + hostPath);
            crc = crc32(crc, buffer.data(), (uInt)n);
            at += n;
        }
    }
    close(fd);
    if (size) *size = (uint64_t)end;
    return crc;
}

SparseTree sparseTree(const std::string& hostFolder) {
    namespace fs = std::filesystem;
    SparseTree tree;
    if (!fs::is_directory(hostFolder)) return tree;
    for (const auto& item : fs::recursive_directory_iterator(hostFolder)) {
        // generic_string gives '/' separators, so keys look like "docs/a.txt".
        std::string name = fs::relative(item.path(), hostFolder).generic_string();
        if (item.is_directory()) {
            // Folders carry size and CRC zero, so only their presence is compared.
            tree[name + "/"] = {0, 0};
        } else {
            uint64_t size = 0;
            uint32_t crc = sparseFileCrc(item.path().string(), &size);
            tree[name] = {size, crc};
        }
    }
    return tree;
}

std::string firstDifference(const SparseTree& made, const SparseTree& expected) {
    auto show = [](const SparseTree& tree, const std::string& name) {
        auto it = tree.find(name);
        if (it == tree.end()) return std::string("nothing");
        char text[64];
        std::snprintf(text, sizeof text, "%llu bytes, CRC %08x", (unsigned long long)it->second.first,
                      it->second.second);
        return std::string(text);
    };
    auto a = made.begin();
    auto b = expected.begin();
    while (a != made.end() && b != expected.end() && *a == *b) ++a, ++b;
    if (a == made.end() && b == expected.end()) return "none";
    // When both sides still have entries the smaller path is the first difference: made {a, b} and
    // expected {a, c} stop at b and c, report b, and show expected as nothing.
    std::string name = a == made.end() ? b->first : b == expected.end() ? a->first : std::min(a->first, b->first);
    return name + ": made " + show(made, name) + ", expected " + show(expected, name);
}

void copySparseRange(const std::string& source, uint64_t from, uint64_t to, const std::string& target) {
    int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) fail("open " + source + " or " + target);
    std::vector<char> buffer(1 << 16);
    for (off_t at = (off_t)from; at < (off_t)to;) {
        // Only data runs are copied; a range that starts inside a hole jumps to the next data, and
        // data at or past `to` ends the copy.
        off_t data = lseek(in, at, SEEK_DATA);
        if (data < 0 || data >= (off_t)to) break;
        // The run is clipped at `to`, so a data region straddling the end is copied only up to it.
        off_t holeAt = std::min<off_t>(lseek(in, data, SEEK_HOLE), (off_t)to);
        for (at = data; at < holeAt;) {
            ssize_t n = pread(in, buffer.data(), (size_t)std::min<off_t>(holeAt - at, (off_t)buffer.size()), at);
            // Bytes land at their offset relative to `from`; skipped holes stay unwritten and read
            // back as zeros because the target was truncated empty.
            if (n <= 0 || pwrite(out, buffer.data(), (size_t)n, at - (off_t)from) != n) fail("copy " + source);
            at += n;
        }
    }
    // Setting the length last keeps a trailing hole of the range, and a range with no data at all
    // becomes one hole of to - from bytes.
    if (ftruncate(out, (off_t)(to - from)) != 0) fail("truncate " + target);
    close(in);
    close(out);
}

SparseEntry sparseStored(const std::string& name, const std::string& head, uint64_t size) {
    SparseEntry e;
    e.name = name;
    e.data = head;
    e.zeros = size - head.size();
    e.crc = crcOfHeadAndZeros(head, size);
    e.compressedSize = e.uncompressedSize = size;
    return e;
}

SparseEntry deflatedZeros(const std::string& name, uint64_t size) {
    // After a full flush the compressor starts afresh: the same zeros give
    // the same bytes, byte-aligned, so the block can be laid down again and
    // again and the stream still decodes to all of them.
    z_stream z{};
    // Raw DEFLATE: negative window bits mean no zlib wrapper around the stream.
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
    std::vector<unsigned char> zeros(kFlushBlock, 0);
    std::vector<unsigned char> out(kFlushBlock);
    // Feeds `count` zeros and drains output until the buffer is left partly empty and all input is
    // taken.
    auto run = [&](size_t count, int flush) {
        std::string produced;
        z.next_in = zeros.data();
        z.avail_in = (uInt)count;
        do {
            z.next_out = out.data();
            z.avail_out = (uInt)out.size();
            deflate(&z, flush);
            produced.append((const char*)out.data(), out.size() - z.avail_out);
        } while (z.avail_out == 0 || z.avail_in != 0);
        return produced;
    };
    // A 1 MiB block of zeros is compressed twice with full flushes; the two outputs are checked
    // below to match before one is used as the repeated block.
    std::string first = run(kFlushBlock, Z_FULL_FLUSH);
    std::string second = run(kFlushBlock, Z_FULL_FLUSH);
    // The remainder closes the stream: for 3 MiB plus 10 bytes, repeatCount is 3 and the tail
    // codes the last 10 zeros.
    std::string last = run((size_t)(size % kFlushBlock), Z_FINISH);
    deflateEnd(&z);
    if (first != second) throw std::runtime_error("flushed DEFLATE blocks differ");
    SparseEntry e;
    e.name = name;
    e.method = 8;
    e.repeat = first;
    e.repeatCount = size / kFlushBlock;
    e.tail = last;
    e.crc = crcOfZeros(size);
    e.uncompressedSize = size;
    // The stored stream is `repeat` written repeatCount times and then the tail, so its length is
    // counted the same way.
    e.compressedSize = e.repeatCount * first.size() + last.size();
    return e;
}

SparseEntry folderEntry(const std::string& name) {
    SparseEntry e;
    e.name = name;
    return e;
}

std::string zip64LocalField(uint64_t uncompressedSize, uint64_t compressedSize) {
    return le(0x0001, 2) + le(16, 2) + le(uncompressedSize, 8) + le(compressedSize, 8);
}

SparsePackage::SparsePackage(const std::string& path, SparsePackageOptions options) : options_(options) {
    fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) fail("create " + path);
    // The archive starts right after the five-byte configuration block at 0x600, at 0x605, rounded
    // up to a multiple of SFX_ARCHIVE_ALIGNMENT in the offsets64 layout.
    archiveOffset_ = options_.offsets64 ? (kConfigOffset + sizeof kConfigBlock + SFX_ARCHIVE_ALIGNMENT - 1) /
                                              SFX_ARCHIVE_ALIGNMENT * SFX_ARCHIVE_ALIGNMENT
                                        : kConfigOffset + sizeof kConfigBlock;
    at_ = archiveOffset_;
    // The stub is written last, by finish, so the file position jumps past its space now.
    if (lseek(fd_, (off_t)at_, SEEK_SET) < 0) fail("seek");
}

SparsePackage::~SparsePackage() {
    if (fd_ >= 0) close(fd_);
}

void SparsePackage::flush() {
    size_t done = 0;
    while (done < buffer_.size()) {
        ssize_t n = write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n <= 0) fail("write");
        done += (size_t)n;
    }
    buffer_.clear();
}

void SparsePackage::put(const std::string& bytes) {
    buffer_ += bytes;
    at_ += bytes.size();
    // Bytes reach the disk in chunks of at least 1 MiB; at_ already counts buffered bytes.
    if (buffer_.size() >= (1u << 20)) flush();
}

void SparsePackage::hole(uint64_t count) {
    if (!count) return;
    // Buffered bytes must reach the file before the seek, or they would land after the hole.
    flush();
    // Seeking past the end leaves a gap that reads as zeros; a hole at the very end of the file
    // becomes part of it only through finish's ftruncate.
    if (lseek(fd_, (off_t)count, SEEK_CUR) < 0) fail("seek");
    at_ += count;
}

void SparsePackage::add(const SparseEntry& e) {
    // A size of exactly 0xFFFFFFFF also needs ZIP64, since that value is the marker itself.
    bool wide = e.zip64 || e.compressedSize >= kMark32 || e.uncompressedSize >= kMark32;
    std::string extra = e.localExtra ? *e.localExtra : wide ? zip64LocalField(e.uncompressedSize, e.compressedSize) : "";
    // The central record takes the local header's offset before put advances at_.
    central_.push_back({e.name, e.flags, e.method, e.time, e.date, e.crc, e.compressedSize, e.uncompressedSize, at_});
    // ZIP64 local headers ask for version 45 and put the marker in both size fields, the real
    // sizes going into the extra field.
    put("PK\x03\x04" + le(wide ? 45 : 20, 2) + le(e.flags, 2) + le(e.method, 2) + le(e.time, 2) + le(e.date, 2) +
        le(e.crc, 4) + le(wide ? kMark32 : e.compressedSize, 4) + le(wide ? kMark32 : e.uncompressedSize, 4) +
        le(e.name.size(), 2) + le(extra.size(), 2) + e.name + extra + e.data);
    for (uint64_t i = 0; i < e.repeatCount; ++i) put(e.repeat);
    hole(e.zeros);
    put(e.tail + e.descriptor);
}

uint64_t SparsePackage::finish() {
    const uint64_t centralStart = at_;
    for (const Central& c : central_) {
        // Only the values that do not fit go to the ZIP64 field, in its order.
        std::string wide;
        if (c.uncompressedSize >= kMark32) wide += le(c.uncompressedSize, 8);
        if (c.compressedSize >= kMark32) wide += le(c.compressedSize, 8);
        if (c.offset >= kMark32) wide += le(c.offset, 8);
        std::string extra = wide.empty() ? "" : le(0x0001, 2) + le(wide.size(), 2) + wide;
        // A name ending in '/' gets the MS-DOS directory attribute 0x10 in the external
        // attributes.
        bool folder = !c.name.empty() && c.name.back() == '/';
        put("PK\x01\x02" + le(45, 2) + le(wide.empty() ? 20 : 45, 2) + le(c.flags, 2) + le(c.method, 2) +
            le(c.time, 2) + le(c.date, 2) + le(c.crc, 4) + le(std::min<uint64_t>(c.compressedSize, kMark32), 4) +
            le(std::min<uint64_t>(c.uncompressedSize, kMark32), 4) + le(c.name.size(), 2) + le(extra.size(), 2) +
            le(0, 2) + le(0, 2) + le(0, 2) + le(folder ? 0x10 : 0, 4) + le(std::min<uint64_t>(c.offset, kMark32), 4) +
            c.name + extra);
        // totalSize_ sums the uncompressed sizes for the header record's totalSize.
        totalSize_ += c.uncompressedSize;
    }
    const uint64_t centralSize = at_ - centralStart;
    const uint64_t count = central_.size();
    // The ZIP64 end record and locator are written only when the count or the directory's start or
    // size does not fit the classic end record.
    if (count > 0xFFFE || centralStart >= kMark32 || centralSize >= kMark32) {
        const uint64_t zip64End = at_;
        // A 44-byte ZIP64 end record, then a locator holding its offset and a disk count of one.
        put("PK\x06\x06" + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4) + le(count, 8) + le(count, 8) +
            le(centralSize, 8) + le(centralStart, 8));
        put("PK\x06\x07" + le(0, 4) + le(zip64End, 8) + le(1, 4));
    }
    const uint64_t endRecord = at_;
    // Counts are capped at 0xFFFF and sizes and offsets at the marker; a count of 0xFFFF or more,
    // or an offset or size at the marker, always comes with the ZIP64 record above.
    put("PK\x05\x06" + le(0, 2) + le(0, 2) + le(std::min<uint64_t>(count, 0xFFFF), 2) +
        le(std::min<uint64_t>(count, 0xFFFF), 2) + le(std::min<uint64_t>(centralSize, kMark32), 4) +
        le(std::min<uint64_t>(centralStart, kMark32), 4) + le(0, 2));
    flush();
    // at_ is the archive's end, which is the package's size.
    const uint64_t size = at_;

    // The stub in front: the synthetic image, in the new layout with a third
    // section that holds the configuration block and the zeros up to the
    // archive.
    std::vector<uint8_t> stub = syntheticStub();
    // Pads with zeros from 0x600 to the archive's start; the config block then overwrites the
    // first five of them.
    stub.resize(archiveOffset_, 0);
    std::memcpy(stub.data() + kConfigOffset, kConfigBlock, sizeof kConfigBlock);
    const size_t nt = readLe32(stub.data() + SFX_PE_LFANEW_OFFSET);
    if (options_.offsets64) {
        // file is the COFF header after the 4-byte PE signature; +20 reaches the optional header.
        unsigned char* file = stub.data() + nt + 4;
        writeLe16(file + 2, 3);                               // sections
        writeLe32(file + 20 + 56, 0x4000);                    // SizeOfImage
        // Section table entries are 40 bytes, so +80 is the third, after .text and .data.
        unsigned char* section = stub.data() + nt + SFX_PE_NT_HEADERS_SIZE + 80;
        std::memcpy(section, ".kcfg", 5);
        writeLe32(section + 8, sizeof kConfigBlock);          // virtual size
        // 0x3000 is the synthetic image's old SizeOfImage, so the new section starts where the
        // image ended, and SizeOfImage grows by one 0x1000 page.
        writeLe32(section + 12, 0x3000);                      // address
        writeLe32(section + 16, (uint32_t)(archiveOffset_ - kConfigOffset));  // raw size
        writeLe32(section + 20, kConfigOffset);               // raw pointer
        writeLe32(section + 36, 0x40000040);                  // initialised data, read
    }
    SfxHeader h{};
    h.archiveOffset = (uint32_t)archiveOffset_;
    h.configOffset = kConfigOffset;
    // endRecordShift lets tests point the header at a place other than the real end record.
    h.endRecordOffset = endRecord + options_.endRecordShift;
    h.totalSize = totalSize_;
    h.flags = SFX_CRC_SKIPS_PE_HEADERS | options_.extraFlags | (options_.offsets64 ? SFX_OFFSETS_64 : 0);
    h.complete = SFX_COMPLETE_MARK;
    h.configLength = sizeof kConfigBlock;
    h.entryPoint = SYNTHETIC_ENTRY_POINT;
    unsigned char* record = stub.data() + SYNTHETIC_HEADER_OFFSET;
    encodeSfxHeader(h, record);
    // The extra bytes are ORed in after encoding and before the CRC, so the stub CRC covers them.
    for (auto [offset, value] : options_.headerBytes) record[offset] |= value;
    SfxCrcStretch stretch;
    if (!sfxCrcStretch(h.flags, h.archiveOffset, stub.data(), (uint32_t)stub.size(), &stretch))
        throw std::runtime_error("stub CRC stretch");
    // The stub CRC is taken over the stretch sfxCrcStretch picks and stored in the header record.
    writeLe32(record + SFX_OFF_STUB_CRC, (uint32_t)crc32(0, stub.data() + stretch.start, stretch.end - stretch.start));
    if (pwrite(fd_, stub.data(), stub.size(), 0) != (ssize_t)stub.size()) fail("write stub");
    // ftruncate fixes the file's length at the archive's end.
    if (ftruncate(fd_, (off_t)size) != 0) fail("truncate");
    close(fd_);
    // fd_ set to -1 keeps the destructor from closing it again; no further add or finish can write
    // after this.
    fd_ = -1;
    return size;
}

}  // namespace kestra_test
