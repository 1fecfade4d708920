// Writes a ZIP archive of a folder: folders and files sorted by name,
// deflated at the best level or stored, optionally encrypted.
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <list>
#include <ctime>
#include <random>

#include "builder/binary.h"
#include "builder/code_pages.h"
#include "builder/depfile.h"
#include "builder/stored_names.h"
#include "builder/extended_timestamp.h"
#include "builder/package_builder.h"
#include "builder/zip_archive.h"
#include "builder/aes_encryption.h"
#include "builder/zip_crypto.h"

namespace fs = std::filesystem;

namespace kpack {
namespace {

using namespace detail;

constexpr uint32_t DOS_DIRECTORY_ATTRIBUTE = 0x10;

Bytes deflateRaw(const Bytes& data) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw Error("cannot start the compressor");
    Bytes out(deflateBound(&stream, (uLong)data.size()));
    stream.next_in = const_cast<Bytes::value_type*>(data.data());
    stream.avail_in = (uInt)data.size();
    stream.next_out = out.data();
    stream.avail_out = (uInt)out.size();
    int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw Error("the compressor failed");
    return out;
}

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

struct FolderZipper {
    const FolderOptions& options;
    ZipArchive archive;
    std::list<Bytes> storage;  // the entries' data, which the archive views in place

    void randomBytes(uint8_t* out, size_t length) {
        if (options.random) {
            options.random(out, length);
            return;
        }
        systemRandom(out, length);
    }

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
        ZipEntry e = entryFor(path, name + "/");
        e.versionNeeded = 10;
        e.externalAttributes = DOS_DIRECTORY_ATTRIBUTE;
        archive.entries.push_back(std::move(e));
    }

    void addFile(const fs::path& path, const std::string& name) {
        ZipEntry e = entryFor(path, name);
        Bytes data = readFile(path);
        uint64_t size = data.size();
        e.uncompressedSize = (uint32_t)data.size();
        e.crc = crc32Of(data.data(), data.size());
        Bytes packed = data.empty() ? Bytes() : deflateRaw(data);
        if (!data.empty() && packed.size() < data.size()) {
            e.method = 8;
            data = std::move(packed);
        }
        e.versionNeeded = e.method == 8 ? 20 : 10;
        if (!options.password.empty() && options.encryption == Encryption::Aes256) {
            uint8_t salt[AES_SALT_MAX];
            randomBytes(salt, aesSaltSize(AES_256));
            data = encryptAesEntry(options.password, data, AES_256, salt);
            // AE-2: the authentication code stands for the data, and a CRC
            // of the plain bytes would only help an attacker.
            Bytes field = aesExtraField(AES_VENDOR_AE2, AES_256, e.method);
            e.localExtra.insert(e.localExtra.end(), field.begin(), field.end());
            e.centralExtra.insert(e.centralExtra.end(), field.begin(), field.end());
            e.method = METHOD_AES;
            e.crc = 0;
            e.flags |= FLAG_ENCRYPTED;
            e.versionNeeded = AES_VERSION_NEEDED;
        } else if (!options.password.empty()) {
            uint8_t random[10];
            randomBytes(random, sizeof random);
            data = encryptEntry(options.password, data, random, e.crc);
            e.flags |= FLAG_ENCRYPTED;
            e.versionNeeded = 20;
        }
        if (data.size() > 0xFFFFFFFFull) throw Error(path.string() + " is too large for the archive");
        e.compressedSize = (uint32_t)data.size();
        storage.push_back(std::move(data));
        e.data = std::span<const uint8_t>(storage.back().data(), storage.back().size());
        archive.entries.push_back(std::move(e));
        if (options.fileAdded) options.fileAdded(size);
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

}  // namespace

int64_t parseSourceDateEpoch(const std::string& text) {
    int64_t seconds = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (text.empty() || text[0] == '-' || error != std::errc() || end != text.data() + text.size())
        throw Error("SOURCE_DATE_EPOCH is \"" + escapedBytes(text) +
                    "\"; it must be a whole number of seconds since 1970-01-01 UTC, as date +%s prints it");
    return seconds;
}

Bytes zipFolder(const fs::path& folder, const FolderOptions& options) {
    if (!fs::is_directory(folder)) throw Error(folder.string() + " is not a folder");
    if (options.password.size() > SFX_PASSWORD_MAX)
        throw Error("the password is longer than " + std::to_string(SFX_PASSWORD_MAX) +
                    " characters, which the stub's dialog takes");
    FolderZipper zipper{options, {}, {}};
    try {
        zipper.addChildren(folder, "");
    } catch (const fs::filesystem_error& e) {
        throw Error(std::string("cannot read the folder: ") + e.what());
    }
    return writeZip(zipper.archive, 0).bytes;
}

}  // namespace kpack
