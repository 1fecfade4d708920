// Packages of many GiB for host tests, written as sparse files: a small
// streaming ZIP64 writer of its own (it shares nothing with the packager,
// so that it can stand as the independent side of a comparison) behind the
// synthetic stub, in the layout where the archive follows the image. Runs
// of zeros are holes in the package, so a 16 GiB package takes a few MB of
// disk; the host platform turns the zeros the stub writes back into holes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestra_test {

// CRC-32 of `count` zero bytes, and of `head` followed by zeros up to `size`.
uint32_t crcOfZeros(uint64_t count);
uint32_t crcOfHeadAndZeros(const std::string& head, uint64_t size);
// The CRC-32 of a host file, its holes taken as the zeros they read as
// without reading them.
uint32_t sparseFileCrc(const std::string& hostPath, uint64_t* size = nullptr);

// A tree of files and folders below a host folder: each file's path with
// its size and CRC-32, each folder's path ending in '/' with zeros. Empty
// when the folder does not exist.
using SparseTree = std::map<std::string, std::pair<uint64_t, uint32_t>>;
SparseTree sparseTree(const std::string& hostFolder);
// The first path where the trees differ, with what each has there.
std::string firstDifference(const SparseTree& made, const SparseTree& expected);

// Copies bytes [from, to) of a host file into a new file, its holes kept
// as holes: a spanned set's volumes cut from one package.
void copySparseRange(const std::string& source, uint64_t from, uint64_t to, const std::string& target);

// One entry as it lies in the archive: `data`, then `repeat` `repeatCount`
// times, then `zeros` zero bytes (a hole), then `tail`. The sizes the
// headers carry are given; a size of 0xFFFFFFFF or more, or `zip64`, makes
// the local header ZIP64 (sizes all ones, both of them in the ZIP64 field).
struct SparseEntry {
    std::string name;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t time = 0x6000;
    uint16_t date = 0x5A21;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    std::string data;
    std::string repeat;
    uint64_t repeatCount = 0;
    uint64_t zeros = 0;
    std::string tail;
    std::string descriptor;  // after the data, as is
    bool zip64 = false;
    // Replaces the local extra field the writer would make (hostile headers).
    std::optional<std::string> localExtra;
};

// Stored: `head`, then zeros up to `size` bytes.
SparseEntry sparseStored(const std::string& name, const std::string& head, uint64_t size);
// Deflated: `size` zeros, as a raw DEFLATE stream of one flushed block
// repeated (a few KB of stream per GiB).
SparseEntry deflatedZeros(const std::string& name, uint64_t size);
SparseEntry folderEntry(const std::string& name);
// The ZIP64 extra field with both sizes, as a local header carries it.
std::string zip64LocalField(uint64_t uncompressedSize, uint64_t compressedSize);

struct SparsePackageOptions {
    bool offsets64 = true;     // the layout with the archive after the image
    uint32_t extraFlags = 0;   // header flags besides the layout's and the CRC's
    // Added to the end record's offset in the header (a high half beyond
    // the file, say); and bytes ORed into the header record at its offsets.
    uint64_t endRecordShift = 0;
    std::vector<std::pair<unsigned, uint8_t>> headerBytes;
};

class SparsePackage {
public:
    explicit SparsePackage(const std::string& path, SparsePackageOptions options = {});
    ~SparsePackage();
    SparsePackage(const SparsePackage&) = delete;
    SparsePackage& operator=(const SparsePackage&) = delete;

    void add(const SparseEntry& entry);
    // The central directory, the ZIP64 end record and locator where a count
    // or an offset needs them, the end record, then the stub and its header
    // record in front. Returns the package's size.
    uint64_t finish();

    uint64_t archiveOffset() const { return archiveOffset_; }

private:
    struct Central {
        std::string name;
        uint16_t flags, method, time, date;
        uint32_t crc;
        uint64_t compressedSize, uncompressedSize, offset;
    };
    void put(const std::string& bytes);
    void hole(uint64_t count);
    void flush();

    int fd_ = -1;
    SparsePackageOptions options_;
    uint64_t archiveOffset_ = 0;
    uint64_t at_ = 0;  // where the next byte goes
    uint64_t totalSize_ = 0;
    std::string buffer_;
    std::vector<Central> central_;
};

}  // namespace kestra_test
