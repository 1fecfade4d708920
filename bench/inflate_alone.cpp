// The decoder's own speed on an archive, as a floor for the extraction
// benchmark: every deflated entry is inflated by zlib's inflateBack with a
// 32 KiB window, as the stub does, from the archive in memory, and the output
// is counted and dropped (no CRC, no files).
//
//   kestra-inflate-alone ARCHIVE.zip
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "format/package_format.h"

namespace {

struct Source {
    unsigned char* bytes;
    unsigned left;
};

// Hands zlib the entry's whole compressed data at once and records that nothing is left, so the
// next call returns 0 and inflateBack sees the input end.
unsigned pull(void* context, unsigned char** buffer) {
    Source* source = static_cast<Source*>(context);
    *buffer = source->bytes;
    unsigned n = source->left;
    source->left = 0;
    return n;
}

// Adds each inflated chunk's length to the uint64_t passed as context and drops the bytes;
// returning 0 lets inflateBack go on.
int push(void* context, unsigned char*, unsigned count) {
    *static_cast<uint64_t*>(context) += count;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kestra-inflate-alone ARCHIVE.zip\n");
        return 2;
    }
    std::FILE* file = std::fopen(argv[1], "rb");
    if (!file) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<unsigned char> zip;
    if (std::fseek(file, 0, SEEK_END) == 0) zip.resize((size_t)std::ftell(file));
    std::rewind(file);
    if (std::fread(zip.data(), 1, zip.size(), file) != zip.size()) {
        std::perror(argv[1]);
        return 1;
    }
    std::fclose(file);
    // The end-of-central-directory record is at least 22 bytes long. The scan walks back from the
    // last place it could start until its signature matches, passing over any archive comment.
    size_t end = zip.size() >= 22 ? zip.size() - 22 : 0;
    while (end > 0 && readLe32(&zip[end]) != 0x06054b50) --end;
    if (zip.size() < 22 || readLe32(&zip[end]) != 0x06054b50) {
        std::fprintf(stderr, "%s: no end record\n", argv[1]);
        return 1;
    }
    // The entry count and the central directory's offset come from the end record; only the 32-bit
    // fields are read.
    unsigned entries = readLe16(&zip[end + 10]);
    size_t at = readLe32(&zip[end + 16]);
    static unsigned char window[32768];
    uint64_t total = 0;
    unsigned inflated = 0;
    for (unsigned i = 0; i < entries; ++i) {
        if (at + 46 > zip.size() || readLe32(&zip[at]) != 0x02014b50) return 1;
        unsigned method = readLe16(&zip[at + 10]);
        uint32_t compressed = readLe32(&zip[at + 20]);
        size_t local = readLe32(&zip[at + 42]);
        // The next central header follows 46 fixed bytes plus this entry's name, extra-field and
        // comment lengths.
        at += 46 + readLe16(&zip[at + 28]) + readLe16(&zip[at + 30]) + readLe16(&zip[at + 32]);
        // Only deflated entries (method 8) are inflated. Other entries, and those whose local
        // header lies outside the file, are skipped.
        if (method != 8 || local + 30 > zip.size()) continue;
        // The data follows the local header's 30 fixed bytes and that header's own name and extra
        // lengths, which may differ from the central header's.
        size_t data = local + 30 + readLe16(&zip[local + 26]) + readLe16(&zip[local + 28]);
        if (data + compressed > zip.size()) return 1;
        z_stream stream{};
        // Window bits 15 matches the 32 KiB window, and the one static window is reused for every
        // entry.
        if (inflateBackInit(&stream, 15, window) != Z_OK) return 1;
        Source source{zip.data() + data, compressed};
        // With no input supplied up front, inflateBack takes all of its input from pull.
        stream.next_in = nullptr;
        stream.avail_in = 0;
        int result = inflateBack(&stream, pull, &source, push, &total);
        inflateBackEnd(&stream);
        if (result != Z_STREAM_END) {
            std::fprintf(stderr, "%s: entry %u does not inflate\n", argv[1], i);
            return 1;
        }
        ++inflated;
    }
    std::printf("%u entries inflated, %llu bytes\n", inflated, (unsigned long long)total);
    return 0;
}
