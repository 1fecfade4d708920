// Where the packager reads archives from and writes packages to: bytes in
// memory (the library's tests) or files, read and written a piece at a
// time, so that a package of any size passes through a bounded amount of
// memory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "builder/package_builder.h"

namespace kpack::detail {

// Random reads from bytes in memory or from a file. Reads of a few bytes
// (record fields) go through a small window of the file.
class Source {
public:
    Source(const Bytes& bytes) : memory_(bytes.data()), size_(bytes.size()) {}  // NOLINT: a view of `bytes`
    explicit Source(const std::filesystem::path& path);
    // A file the packager wrote itself, which is no input of the package.
    struct Own {};
    Source(const std::filesystem::path& path, Own);
    ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    uint64_t size() const { return size_; }
    // Reads end at `size` from here on.
    void limit(uint64_t size) { size_ = std::min(size_, size); }
    // Copies `length` bytes from `offset`; throws when they run past the end.
    void read(uint64_t offset, uint8_t* out, size_t length) const;
    uint8_t operator[](uint64_t offset) const {
        uint8_t b;
        read(offset, &b, 1);
        return b;
    }
    // The bytes in memory, or null for a file.
    const uint8_t* memory() const { return memory_; }

private:
    void readFile(uint64_t offset, uint8_t* out, size_t length) const;

    const uint8_t* memory_ = nullptr;
    uint64_t size_ = 0;
    std::FILE* file_ = nullptr;
    std::string name_;
    static constexpr size_t WINDOW = 8192;
    mutable uint8_t window_[WINDOW];
    mutable uint64_t windowStart_ = 0;
    mutable size_t windowLength_ = 0;
};

// Sequential writes, with patches of what was written before (a local
// header whose sizes are known once its data is written) and a way back to
// an earlier place (the data written anew). Into memory, or into a
// temporary file beside the target that becomes the target on commit().
class Sink {
public:
    explicit Sink(Bytes& bytes) : memory_(&bytes) { memory_->clear(); }
    explicit Sink(const std::filesystem::path& target);
    ~Sink();  // an uncommitted file is removed
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    void write(const uint8_t* data, size_t length);
    void write(const Bytes& bytes) { write(bytes.data(), bytes.size()); }
    void zeros(uint64_t count);
    uint64_t position() const { return position_; }
    // Overwrites bytes already written, leaving the position where it is.
    void patch(uint64_t offset, const uint8_t* data, size_t length);
    // Goes back to `offset`; what lies beyond is written anew or cut off.
    void rewind(uint64_t offset);
    // Cuts the output at the position and closes a file, which stays
    // beside the target until commit().
    void close();
    // Cuts the output at the position and, for a file, puts it in place.
    void commit();

private:
    void check(bool ok);

    Bytes* memory_ = nullptr;
    std::FILE* file_ = nullptr;
    std::filesystem::path target_, partial_;
    uint64_t position_ = 0;
    uint64_t extent_ = 0;  // the end of what has been written
    bool committed_ = false;
};

// Field access on a Source, as binary.h gives it on bytes.
inline bool fits(const Source& s, uint64_t offset, uint64_t length) {
    return offset <= s.size() && length <= s.size() - offset;
}
inline void need(const Source& s, uint64_t offset, uint64_t length, const char* what) {
    if (!fits(s, offset, length)) throw Error(std::string(what) + " runs past the end of the file");
}
inline uint16_t get16(const Source& s, uint64_t offset) {
    uint8_t b[2];
    need(s, offset, 2, "a record");
    s.read(offset, b, 2);
    return (uint16_t)(b[0] | b[1] << 8);
}
inline uint32_t get32(const Source& s, uint64_t offset) {
    uint8_t b[4];
    need(s, offset, 4, "a record");
    s.read(offset, b, 4);
    return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}
inline uint64_t get64(const Source& s, uint64_t offset) {
    return get32(s, offset) | (uint64_t)get32(s, offset + 4) << 32;
}
inline Bytes bytesAt(const Source& s, uint64_t offset, uint64_t length, const char* what = "a record") {
    need(s, offset, length, what);
    Bytes b((size_t)length);
    if (length) s.read(offset, b.data(), (size_t)length);
    return b;
}
inline std::string textAt(const Source& s, uint64_t offset, uint64_t length) {
    Bytes b = bytesAt(s, offset, length, "a name");
    return std::string(b.begin(), b.end());
}

// Opens an input file for reading by its name, wide on Windows, and notes
// it as an input; throws "cannot open" when it cannot be opened.
std::FILE* openInputFile(const std::filesystem::path& path);
// The same for a file noted already, or written by the packager itself.
std::FILE* openFile(const std::filesystem::path& path);

// The last place before `before` where the little-endian `word` starts;
// NO_WORD when there is none. Searches a block at a time.
constexpr uint64_t NO_WORD = ~0ull;
uint64_t lastWord(const Source& source, uint64_t before, uint32_t word);

// Copies `length` bytes from `source` at `offset` to `sink`, a block at a time.
void copyData(const Source& source, uint64_t offset, uint64_t length, Sink& sink);

// The block the packager reads and writes data in.
constexpr size_t DATA_BLOCK = 1 << 20;

}  // namespace kpack::detail
