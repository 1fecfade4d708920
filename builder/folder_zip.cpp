// Writes a ZIP archive of a folder: folders and files sorted by name,
// deflated at the best level or stored, optionally encrypted.
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <ctime>
#include <random>
// MinGW's libstdc++ of the win32 thread model has no std::thread: the
// Windows packager deflates in its one thread.
#if !defined(__GLIBCXX__) || defined(_GLIBCXX_HAS_GTHREADS)
#define KESTRA_DEFLATE_AHEAD 1
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

#include "builder/binary.h"
#include "builder/code_pages.h"
#include "builder/depfile.h"
#include "builder/stored_names.h"
#include "builder/extended_timestamp.h"
#include "builder/package_builder.h"
#include "builder/zip_archive.h"
#include "builder/aes_encryption.h"
#include "builder/byte_stream.h"
#include "builder/folder_zip.h"
#include "builder/zip_crypto.h"

namespace fs = std::filesystem;

namespace kpack {
namespace {

using namespace detail;

constexpr uint32_t DOS_DIRECTORY_ATTRIBUTE = 0x10;

// DOS date and time of a Unix time, in UTC, clamped to the range the format
// holds. The extended timestamp beside it carries the same time, and
// unzippers take that first.
void dosDateTime(int64_t unixSeconds, uint16_t& date, uint16_t& time) {
    std::time_t seconds = (std::time_t)unixSeconds;
    std::tm utc{};
#ifdef _WIN32
    if (gmtime_s(&utc, &seconds) != 0) utc = std::tm{};
#else
    if (!gmtime_r(&seconds, &utc)) utc = std::tm{};
#endif
    int year = utc.tm_year + 1900;
    if (year < 1980) {
        date = (0 << 9) | (1 << 5) | 1;
        time = 0;
        return;
    }
    if (year > 2107) {
        date = (uint16_t)((127 << 9) | (12 << 5) | 31);
        time = (uint16_t)((23 << 11) | (59 << 5) | 29);
        return;
    }
    date = (uint16_t)(((year - 1980) << 9) | ((utc.tm_mon + 1) << 5) | utc.tm_mday);
    time = (uint16_t)((utc.tm_hour << 11) | (utc.tm_min << 5) | (std::min(utc.tm_sec, 59) / 2));
}

std::string utf8Name(const fs::path& path) {
    std::u8string name = path.filename().generic_u8string();
    return std::string(name.begin(), name.end());
}

struct FolderLister {
    const FolderOptions& options;
    std::vector<FolderItem> items;

    ZipEntry entryFor(const fs::path& path, const std::string& name) {
        ZipEntry e;
        e.name = name;
        // The stub reads such a name as UTF-8 by this flag.
        if (!isAscii(name)) e.flags |= FLAG_UTF8_NAME;
        int64_t written = modificationUnixTime(path);
        if (options.latestTime && written > *options.latestTime) written = *options.latestTime;
        dosDateTime(written, e.date, e.time);
        e.localExtra = e.centralExtra = extendedTimestampField(written);
        return e;
    }

    void addFolder(const fs::path& path, const std::string& name) {
        FolderItem item;
        item.entry = entryFor(path, name + "/");
        item.entry.versionNeeded = 10;
        item.entry.externalAttributes = DOS_DIRECTORY_ATTRIBUTE;
        items.push_back(std::move(item));
    }

    void addFile(const fs::path& path, const std::string& name) {
        FolderItem item;
        item.entry = entryFor(path, name);
        // Named as read where it is listed: the files are read in this order.
        noteInput(path);
        item.file = path;
        item.isFile = true;
        item.size = fs::file_size(path);
        items.push_back(std::move(item));
    }

    void addChildren(const fs::path& folder, const std::string& prefix) {
        noteInput(folder);
        std::vector<fs::directory_entry> children;
        for (const fs::directory_entry& child : fs::directory_iterator(folder)) children.push_back(child);
        std::sort(children.begin(), children.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
            return utf8Name(a.path()) < utf8Name(b.path());
        });
        for (const fs::directory_entry& child : children) {
            std::string name = prefix + utf8Name(child.path());
            // Names are taken as UTF-8: Linux's are as the file system holds
            // them, Windows' come through the wide calls.
            if (!isValidUtf8(name))
                throw Error("the name of " + escapedBytes(child.path().string()) +
                            " is not valid UTF-8; rename it");
            fs::file_status own = fs::symlink_status(child.path());
            if (fs::is_directory(own)) {
                addFolder(child.path(), name);
                addChildren(child.path(), name + "/");
            } else if (fs::is_regular_file(fs::status(child.path()))) {
                addFile(child.path(), name);
            } else {
                throw Error(child.path().string() + " is neither a file nor a folder (links to folders are not followed)");
            }
        }
    }
};

// A file of the tree read a block at a time (noted as an input when it was listed).
struct FileReader {
    std::FILE* file = nullptr;
    std::string name;
    explicit FileReader(const fs::path& path) : file(openFile(path)), name(path.string()) {}
    ~FileReader() { std::fclose(file); }
    // Fills `block` as far as the file goes; the count read.
    size_t read(Bytes& block) {
        size_t n = std::fread(block.data(), 1, block.size(), file);
        if (n < block.size() && std::ferror(file)) throw Error("cannot read " + name);
        return n;
    }
};

// Where an entry's data goes: through the encryption, if any, into the sink.
struct DataOut {
    Sink& sink;
    std::unique_ptr<AesEntryEncryptor> aes;
    std::unique_ptr<ZipEncryptor> traditional;
    Bytes scratch;
    void write(const uint8_t* data, size_t size) {
        if (!aes && !traditional) {
            sink.write(data, size);
            return;
        }
        scratch.assign(data, data + size);
        if (aes) aes->encrypt(scratch.data(), size);
        else
            for (uint8_t& b : scratch) b = traditional->encrypt(b);
        sink.write(scratch);
    }
};

// What deflating a file gave.
struct Deflation {
    uint64_t read = 0;     // the bytes the file had
    uint64_t packed = 0;   // the deflated bytes handed on
    uint32_t crc = 0;      // of the bytes read
    bool smaller = false;  // the whole stream was handed on, and it is smaller than the file
};

// Deflates a file at the best level, a block at a time, handing the stream
// to `out`. Once the stream is no smaller than the `size` the file was
// listed with, the file will be stored instead: the rest is only read, for
// its size and CRC.
Deflation deflateFile(const fs::path& path, uint64_t size, const std::function<void(const uint8_t*, size_t)>& out) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw Error("cannot start the compressor");
    std::unique_ptr<z_stream, int (*)(z_stream*)> end(&stream, deflateEnd);
    Bytes block(DATA_BLOCK), output(DATA_BLOCK);
    FileReader in(path);
    Deflation d;
    bool larger = false;
    int flush = Z_NO_FLUSH;
    do {
        size_t n = in.read(block);
        d.read += n;
        d.crc = crc32Of(block.data(), n, d.crc);
        flush = n < block.size() ? Z_FINISH : Z_NO_FLUSH;
        if (larger) continue;
        stream.next_in = block.data();
        stream.avail_in = (uInt)n;
        int result;
        do {
            stream.next_out = output.data();
            stream.avail_out = (uInt)output.size();
            result = deflate(&stream, flush);
            if (result == Z_STREAM_ERROR) throw Error("the compressor failed");
            size_t produced = output.size() - stream.avail_out;
            out(output.data(), produced);
            d.packed += produced;
            larger = d.packed >= size;
        } while (stream.avail_out == 0 && !larger);
        if (!larger && flush == Z_FINISH && result != Z_STREAM_END) throw Error("the compressor failed");
    } while (flush != Z_FINISH);
    d.smaller = !larger;
    return d;
}

// A file deflated ahead of the writer, into memory.
struct Ahead {
    Deflation deflation;
    std::vector<Bytes> stream;  // kept only when smaller than the file
    std::exception_ptr error;   // what the writer would have met reading the file
    uint64_t held() const {
        uint64_t bytes = 0;
        for (const Bytes& b : stream) bytes += b.size();
        return bytes;
    }
};

#ifdef KESTRA_DEFLATE_AHEAD

// Worker threads, one for each processor, deflate the files that come
// next while the writer writes entries in their order; the writer takes
// each file's stream from memory, or deflates the file itself when no
// worker has taken it yet. The streams waiting in memory, with the memory
// of the workers deflating, stay within AHEAD_MEMORY; larger files are
// left to the writer.
class DeflatingAhead {
public:
    static constexpr uint64_t AHEAD_MEMORY = 32u << 20;
    static constexpr uint64_t LARGEST_AHEAD = 16u << 20;
    // A worker's blocks and deflate state, and the block it may write past the file's size.
    static constexpr uint64_t WORKING_MEMORY = 3 * DATA_BLOCK + (512u << 10);

    explicit DeflatingAhead(const std::vector<FolderItem>& items) : items_(items), states_(items.size(), OPEN) {
        size_t worth = 0;
        for (const FolderItem& item : items) worth += aheadable(item);
        size_t workers = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), worth);
        for (size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
    }
    ~DeflatingAhead() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (std::thread& t : workers_) t.join();
    }
    DeflatingAhead(const DeflatingAhead&) = delete;
    DeflatingAhead& operator=(const DeflatingAhead&) = delete;

    // Item i's stream, once its worker is done; null when no worker took
    // it, and then none will.
    const Ahead* take(size_t i) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (states_[i] == OPEN) {
            states_[i] = WRITER;
            return nullptr;
        }
        changed_.wait(lock, [&] { return states_[i] == DONE; });
        return &done_.at(i);
    }
    // Item i is written: its stream's memory goes to the files after it.
    void release(size_t i) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = done_.find(i);
        if (found == done_.end()) return;
        held_ -= found->second.held();
        done_.erase(found);
        changed_.notify_all();
    }

private:
    enum State : uint8_t { OPEN, TAKEN, DONE, WRITER };
    struct Stopped {};

    static bool aheadable(const FolderItem& item) {
        return item.isFile && item.size > 0 && item.size <= LARGEST_AHEAD;
    }

    void work() {
        for (;;) {
            size_t i = 0;
            uint64_t need = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                for (;;) {
                    if (stop_) return;
                    while (next_ < items_.size() && (states_[next_] != OPEN || !aheadable(items_[next_]))) ++next_;
                    if (next_ == items_.size()) return;
                    need = items_[next_].size + WORKING_MEMORY;
                    if (held_ + need <= AHEAD_MEMORY) break;
                    changed_.wait(lock);
                }
                i = next_++;
                states_[i] = TAKEN;
                held_ += need;
            }
            Ahead ahead;
            try {
                ahead.deflation = deflateFile(items_[i].file, items_[i].size, [&](const uint8_t* data, size_t n) {
                    if (stop_.load(std::memory_order_relaxed)) throw Stopped{};
                    if (n) ahead.stream.emplace_back(data, data + n);
                });
                if (!ahead.deflation.smaller) ahead.stream.clear();
            } catch (const Stopped&) {
                return;
            } catch (...) {
                ahead.stream.clear();
                ahead.error = std::current_exception();
            }
            std::lock_guard<std::mutex> lock(mutex_);
            held_ = held_ - need + ahead.held();
            done_.emplace(i, std::move(ahead));
            states_[i] = DONE;
            changed_.notify_all();
        }
    }

    const std::vector<FolderItem>& items_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<State> states_;
    std::map<size_t, Ahead> done_;
    size_t next_ = 0;     // no item before it is left for a worker
    uint64_t held_ = 0;   // the memory the workers and the waiting streams take
    std::atomic<bool> stop_{false};
    std::vector<std::thread> workers_;
};

#else

class DeflatingAhead {
public:
    explicit DeflatingAhead(const std::vector<FolderItem>&) {}
    const Ahead* take(size_t) { return nullptr; }
    void release(size_t) {}
};

#endif

}  // namespace

namespace detail {

std::vector<FolderItem> listFolder(const fs::path& folder, const FolderOptions& options) {
    if (!fs::is_directory(folder)) throw Error(folder.string() + " is not a folder");
    if (options.password.size() > SFX_PASSWORD_MAX)
        throw Error("the password is longer than " + std::to_string(SFX_PASSWORD_MAX) +
                    " characters, which the stub's dialog takes");
    FolderLister lister{options, {}};
    try {
        lister.addChildren(folder, "");
    } catch (const fs::filesystem_error& e) {
        throw Error(std::string("cannot read the folder: ") + e.what());
    }
    return std::move(lister.items);
}

namespace {

// Writes the item's local record at the sink's position: the file read a
// block at a time, deflated (or stored when that is no smaller) and
// encrypted as `options` say; `ahead`, when given, holds the file's stream
// deflated already. Fills in the rest of item.entry.
void writeFolderItem(FolderItem& item, const FolderOptions& options, Sink& sink, const Ahead* ahead) {
    ZipEntry& e = item.entry;
    uint64_t headerAt = sink.position();
    if (!item.isFile) {
        Bytes header;
        putLocalHeader(header, e);
        sink.write(header);
        return;
    }
    const bool aes = !options.password.empty() && options.encryption == Encryption::Aes256;
    const bool traditional = !options.password.empty() && !aes;
    auto randomBytes = [&](uint8_t* out, size_t length) {
        if (options.random) options.random(out, length);
        else systemRandom(out, length);
    };
    // The header is written first and again once the data is known; its
    // length must not change, so ZIP64 is decided by the largest the data
    // can become (stored, with its encryption's bytes).
    uint64_t overhead = aes           ? (uint64_t)aesSaltSize(AES_256) + AES_VERIFIER_SIZE + AES_CODE_SIZE
                        : traditional ? (uint64_t)ENCRYPTION_HEADER_SIZE
                                      : 0;
    e.uncompressedSize = item.size;
    e.compressedSize = item.size + overhead;
    e.forceZip64 = needsZip64(e);
    if (aes) {
        Bytes field = aesExtraField(AES_VENDOR_AE2, AES_256, 0);
        e.localExtra.insert(e.localExtra.end(), field.begin(), field.end());
        e.centralExtra.insert(e.centralExtra.end(), field.begin(), field.end());
    }
    Bytes header;
    putLocalHeader(header, e);
    sink.write(header);
    uint64_t dataAt = sink.position();

    if (ahead && ahead->error) std::rethrow_exception(ahead->error);
    // The traditional header holds the CRC: it is read first.
    Bytes block(DATA_BLOCK);
    uint32_t crc = 0;
    if (traditional && ahead) {
        crc = ahead->deflation.crc;
    } else if (traditional) {
        FileReader in(item.file);
        while (size_t n = in.read(block)) crc = crc32Of(block.data(), n, crc);
    }
    uint8_t salt[AES_SALT_MAX];
    uint8_t random[10];
    bool drawn = false;
    // Writes the encryption's opening bytes and returns where the entry's data goes.
    auto open = [&]() {
        DataOut out{sink, nullptr, nullptr, {}};
        if (aes) {
            if (!drawn) randomBytes(salt, aesSaltSize(AES_256));
            out.aes = std::make_unique<AesEntryEncryptor>(options.password, AES_256, salt);
            sink.write(out.aes->header());
        } else if (traditional) {
            if (!drawn) randomBytes(random, sizeof random);
            out.traditional = std::make_unique<ZipEncryptor>(options.password);
            uint8_t opening[ENCRYPTION_HEADER_SIZE];
            for (int i = 0; i < 10; ++i) opening[i] = out.traditional->encrypt(random[i]);
            opening[10] = out.traditional->encrypt((uint8_t)(crc >> 16));
            opening[11] = out.traditional->encrypt((uint8_t)(crc >> 24));
            sink.write(opening, sizeof opening);
        }
        drawn = true;
        return out;
    };

    // Deflated at the best level, a block at a time; stored instead when
    // that is no smaller.
    bool deflated = false;
    if (item.size > 0) {
        std::optional<DataOut> out;
        Deflation d;
        if (ahead) {
            d = ahead->deflation;
        } else {
            out.emplace(open());
            d = deflateFile(item.file, item.size, [&](const uint8_t* data, size_t n) { out->write(data, n); });
        }
        if (d.read != item.size || (traditional && d.crc != crc))
            throw Error(item.file.string() + " changed while it was read");
        crc = d.crc;
        deflated = d.smaller;
        if (deflated && ahead) {
            out.emplace(open());
            for (const Bytes& piece : ahead->stream) out->write(piece.data(), piece.size());
        }
        if (deflated && aes) sink.write(out->aes->finish());
    }
    if (!deflated) {
        sink.rewind(dataAt);
        DataOut out = open();
        FileReader in(item.file);
        uint32_t plainCrc = 0;
        uint64_t stored = 0;
        while (size_t n = in.read(block)) {
            plainCrc = crc32Of(block.data(), n, plainCrc);
            out.write(block.data(), n);
            stored += n;
        }
        if (stored != item.size || (item.size > 0 && plainCrc != crc))
            throw Error(item.file.string() + " changed while it was read");
        crc = plainCrc;
        if (aes) sink.write(out.aes->finish());
    }
    e.method = deflated ? 8 : 0;
    e.versionNeeded = deflated ? 20 : 10;
    e.crc = crc;
    if (aes) {
        // AE-2: the authentication code stands for the data, and a CRC
        // of the plain bytes would only help an attacker.
        Bytes field = aesExtraField(AES_VENDOR_AE2, AES_256, e.method);
        size_t fieldAt = e.localExtra.size() - field.size();
        std::copy(field.begin(), field.end(), e.localExtra.begin() + (long)fieldAt);
        std::copy(field.begin(), field.end(), e.centralExtra.begin() + (long)(e.centralExtra.size() - field.size()));
        e.method = METHOD_AES;
        e.crc = 0;
        e.flags |= FLAG_ENCRYPTED;
        e.versionNeeded = AES_VERSION_NEEDED;
    } else if (traditional) {
        e.flags |= FLAG_ENCRYPTED;
        e.versionNeeded = 20;
    }
    e.compressedSize = sink.position() - dataAt;
    header.clear();
    putLocalHeader(header, e);
    sink.patch(headerAt, header.data(), header.size());
    if (options.fileAdded) options.fileAdded(item.size);
}

}  // namespace

WrittenItems writeFolderItems(std::vector<FolderItem>& items, const FolderOptions& options, Sink& sink,
                              uint64_t base) {
    WrittenItems written;
    written.offsets.reserve(items.size());
    written.archive.entries.reserve(items.size());
    DeflatingAhead deflating(items);
    for (size_t i = 0; i < items.size(); ++i) {
        FolderItem& item = items[i];
        written.offsets.push_back(base + sink.position());
        writeFolderItem(item, options, sink, deflating.take(i));
        deflating.release(i);
        // Only what the central directory needs is kept.
        item.entry.localExtra = Bytes();
        item.file = fs::path();
        written.archive.entries.push_back(std::move(item.entry));
    }
    return written;
}

void writeFolderZip(std::vector<FolderItem>& items, const FolderOptions& options, Sink& sink) {
    WrittenItems written = writeFolderItems(items, options, sink, 0);
    writeCentralDirectory(sink, written.archive, written.offsets, 0);
}

}  // namespace detail

int64_t parseSourceDateEpoch(const std::string& text) {
    int64_t seconds = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (text.empty() || text[0] == '-' || error != std::errc() || end != text.data() + text.size())
        throw Error("SOURCE_DATE_EPOCH is \"" + escapedBytes(text) +
                    "\"; it must be a whole number of seconds since 1970-01-01 UTC, as date +%s prints it");
    return seconds;
}

Bytes zipFolder(const fs::path& folder, const FolderOptions& options) {
    std::vector<FolderItem> items = listFolder(folder, options);
    Bytes bytes;
    Sink sink(bytes);
    writeFolderZip(items, options, sink);
    sink.commit();
    return bytes;
}

}  // namespace kpack
