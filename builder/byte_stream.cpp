/*
 * Implements the file side of Source and Sink and the helpers that move bytes between them. A
 * Source opened on a path serves small reads from a window refilled around them and sends large
 * reads straight to the file, while a Source over bytes copies from memory. A Sink writes into
 * "<target>.partial", turning long runs of zeros past its written extent into holes and patching
 * earlier bytes in place. close() cuts the file at the current position, and commit() renames it
 * over the target; the destructor removes a partial file that was never committed. lastWord scans
 * backwards a block at a time, and copyData streams through a buffer of at most DATA_BLOCK bytes.
 */
#include "builder/byte_stream.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "builder/depfile.h"

namespace kpack::detail {
namespace {

// Uses the platform seek that takes a 64-bit or off_t offset instead of fseek's long.
bool seekTo(std::FILE* file, uint64_t offset) {
#ifdef _WIN32
    return _fseeki64(file, (long long)offset, SEEK_SET) == 0;
#else
    return fseeko(file, (off_t)offset, SEEK_SET) == 0;
#endif
}

// Flushes first so that buffered bytes reach the file before it is cut. Otherwise they could be
// written after the cut and lengthen the file again.
bool cutAt(std::FILE* file, uint64_t size) {
    if (std::fflush(file) != 0) return false;
#ifdef _WIN32
    return _chsize_s(_fileno(file), (long long)size) == 0;
#else
    return ftruncate(fileno(file), (off_t)size) == 0;
#endif
}

}  // namespace

// On Windows the wide path goes to _wfopen, so names outside the ANSI code page can still be
// opened.
std::FILE* openFile(const std::filesystem::path& path) {
#ifdef _WIN32
    std::FILE* file = _wfopen(path.c_str(), L"rb");
#else
    std::FILE* file = std::fopen(path.c_str(), "rb");
#endif
    if (!file) throw Error("cannot open " + path.string());
    return file;
}

std::FILE* openInputFile(const std::filesystem::path& path) {
    noteInput(path);
    return openFile(path);
}

// The delegated constructor opens the file first, so a file that cannot be opened or sized is
// never noted as an input.
Source::Source(const std::filesystem::path& path) : Source(path, Own{}) { noteInput(path); }

Source::Source(const std::filesystem::path& path, Own) : name_(path.string()) {
    file_ = openFile(path);
    std::error_code error;
    uintmax_t size = std::filesystem::file_size(path, error);
    // A throwing constructor gets no destructor call, so the file opened above has to be closed
    // here.
    if (error) {
        std::fclose(file_);
        throw Error("cannot read " + name_);
    }
    size_ = size;
}

Source::~Source() {
    if (file_) std::fclose(file_);
}

void Source::read(uint64_t offset, uint8_t* out, size_t length) const {
    // The check is written as a subtraction, so offset + length cannot overflow. A read of zero
    // bytes at offset == size_ passes.
    if (offset > size_ || length > size_ - offset) throw Error("a record runs past the end of the file");
    // An empty byte view may carry a null memory_; the !file_ test still routes it here, and the
    // length test keeps memcpy from touching it.
    if (memory_ || !file_) {
        if (length) std::memcpy(out, memory_ + offset, length);
        return;
    }
    // Small reads from the window, refilled around them: record walks go
    // forwards, searches for an end record backwards.
    if (length <= WINDOW / 2) {
        if (offset < windowStart_ || offset + length > windowStart_ + windowLength_) {
            // Centres the window on the read. Example: offset 10000 gives windowStart_ 5904 and up
            // to 8192 bytes. Any read of at most 4096 bytes at 10000 then lies inside, and so do
            // nearby reads forwards or backwards. Near the end, the bounds check above keeps
            // offset + length within the shorter window.
            windowStart_ = offset >= WINDOW / 2 ? offset - WINDOW / 2 : 0;
            windowLength_ = (size_t)std::min<uint64_t>(WINDOW, size_ - windowStart_);
            readFile(windowStart_, window_, windowLength_);
        }
        std::memcpy(out, window_ + (offset - windowStart_), length);
        return;
    }
    readFile(offset, out, length);
}

void Source::readFile(uint64_t offset, uint8_t* out, size_t length) const {
    // A short fread means the file no longer has the bytes its size promised.
    if (!seekTo(file_, offset) || std::fread(out, 1, length, file_) != length)
        throw Error("cannot read " + name_ + " (did it change while it was read?)");
}

// "w+b" creates or empties the partial file. The target itself is untouched until commit().
Sink::Sink(const std::filesystem::path& target) : target_(target), partial_(target) {
    partial_ += ".partial";
#ifdef _WIN32
    file_ = _wfopen(partial_.c_str(), L"w+b");
#else
    file_ = std::fopen(partial_.c_str(), "w+b");
#endif
    if (!file_) throw Error("cannot write " + target_.string());
    std::setvbuf(file_, nullptr, _IOFBF, DATA_BLOCK);
}

Sink::~Sink() {
    if (file_) std::fclose(file_);
    if (!memory_ && !committed_) {
        std::error_code ignored;
        std::filesystem::remove(partial_, ignored);
    }
}

void Sink::check(bool ok) {
    if (!ok) throw Error("cannot write " + target_.string());
}

namespace {

bool allZeros(const uint8_t* data, size_t length) {
    return data[0] == 0 && std::memcmp(data, data + 1, length - 1) == 0;
}

}  // namespace

void Sink::write(const uint8_t* data, size_t length) {
    // Large blocks of zeros past everything written so far become a hole
    // in the file: a package of sparse inputs stays sparse.
    if (!memory_ && length >= 65536 && position_ >= extent_ && allZeros(data, length)) {
        // Only past the extent, so no earlier bytes lie under the hole. extent_ is not advanced
        // here, and close() sets the final length with cutAt, so a trailing hole still counts
        // toward the file's size.
        position_ += length;
        check(seekTo(file_, position_));
        return;
    }
    if (memory_) {
        if (position_ + length > memory_->size()) memory_->resize((size_t)(position_ + length));
        if (length) std::memcpy(memory_->data() + position_, data, length);
    } else if (length) {
        check(std::fwrite(data, 1, length, file_) == length);
    }
    position_ += length;
    extent_ = std::max(extent_, position_);
}

void Sink::zeros(uint64_t count) {
    static const uint8_t none[4096] = {};
    while (count) {
        // Pieces of at most 4096 bytes stay under write()'s 65536-byte threshold, so these zeros
        // are always written out as bytes.
        size_t n = (size_t)std::min<uint64_t>(count, sizeof none);
        write(none, n);
        count -= n;
    }
}

void Sink::patch(uint64_t offset, const uint8_t* data, size_t length) {
    if (memory_) {
        std::memcpy(memory_->data() + offset, data, length);
        return;
    }
    // Seeks back to position_ so the next write() continues where sequential writing left off.
    check(seekTo(file_, offset) && std::fwrite(data, 1, length, file_) == length && seekTo(file_, position_));
}

// extent_ is kept, so later zero blocks before it are written as bytes rather than holes.
void Sink::rewind(uint64_t offset) {
    position_ = offset;
    if (!memory_) check(seekTo(file_, offset));
}

void Sink::close() {
    if (memory_) {
        memory_->resize((size_t)position_);
        return;
    }
    if (!file_) return;
    check(cutAt(file_, position_));
    // file_ is cleared before fclose, so the destructor never closes it a second time, even when
    // fclose fails.
    std::FILE* file = file_;
    file_ = nullptr;
    check(std::fclose(file) == 0);
}

// Closing first flushes and releases the partial file before it is renamed.
void Sink::commit() {
    close();
    if (memory_) return;
    std::error_code error;
    std::filesystem::rename(partial_, target_, error);
    if (error) {
        // Some platforms refuse to rename over an existing file.
        std::error_code ignored;
        std::filesystem::remove(target_, ignored);
        std::filesystem::rename(partial_, target_, error);
    }
    if (error) throw Error("cannot write " + target_.string() + ": " + error.message());
    // Set only after a successful rename. On any failure the destructor still removes the partial
    // file.
    committed_ = true;
}

uint64_t lastWord(const Source& source, uint64_t before, uint32_t word) {
    // Clamped so that every candidate start has four bytes behind it. Example: with size 100,
    // before becomes 97, and the last start checked is 96, which covers bytes 96 to 99. A source
    // shorter than 4 bytes gives NO_WORD.
    before = std::min(before, source.size() >= 4 ? source.size() - 3 : 0);
    const uint8_t bytes[4] = {(uint8_t)word, (uint8_t)(word >> 8), (uint8_t)(word >> 16), (uint8_t)(word >> 24)};
    std::vector<uint8_t> block;
    while (before > 0) {
        // Words that start in [start, before), read with their last three bytes.
        uint64_t start = before > DATA_BLOCK ? before - DATA_BLOCK : 0;
        // Each block carries 3 extra bytes, so a word that straddles a block boundary is still
        // matched.
        block.resize((size_t)(before - start + 3));
        source.read(start, block.data(), block.size());
        // Scanning downwards returns the last occurrence in the block first. Comparing the first
        // byte before memcmp keeps the full comparison rare.
        for (size_t i = (size_t)(before - start); i-- > 0;)
            if (block[i] == bytes[0] && std::memcmp(block.data() + i, bytes, 4) == 0) return start + i;
        before = start;
    }
    return NO_WORD;
}

void copyData(const Source& source, uint64_t offset, uint64_t length, Sink& sink) {
    if (source.memory()) {
        sink.write(source.memory() + offset, (size_t)length);
        return;
    }
    // The buffer is sized to the copy, so small copies do not allocate a whole DATA_BLOCK. A
    // length of 0 copies nothing.
    std::vector<uint8_t> block((size_t)std::min<uint64_t>(length, DATA_BLOCK));
    while (length) {
        size_t n = (size_t)std::min<uint64_t>(length, block.size());
        source.read(offset, block.data(), n);
        sink.write(block.data(), n);
        offset += n;
        length -= n;
    }
}

}  // namespace kpack::detail
