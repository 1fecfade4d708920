#include <algorithm>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "builder/depfile.h"
#include "builder/package_builder.h"
#include "builder/pe_image.h"

namespace kpack {

namespace {

// Opens `path` for reading, noted as an input, and gives its size.
uint64_t openInput(const std::filesystem::path& path, std::ifstream& in) {
    noteInput(path);
    in.open(path, std::ios::binary);
    if (!in) throw Error("cannot open " + path.string());
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size < 0) throw Error("cannot read " + path.string());
    in.seekg(0, std::ios::beg);
    return (uint64_t)size;
}

// `count` bytes from the start of the opened file.
Bytes readOpened(const std::filesystem::path& path, std::ifstream& in, uint64_t count) {
    Bytes bytes((size_t)count);
    if (!bytes.empty() && !in.read(reinterpret_cast<char*>(bytes.data()), (std::streamsize)bytes.size()))
        throw Error("cannot read " + path.string());
    return bytes;
}

// The first `limit` bytes of a file, or all of it when it is shorter.
Bytes readFilePart(const std::filesystem::path& path, uint64_t limit) {
    std::ifstream in;
    uint64_t size = openInput(path, in);
    return readOpened(path, in, std::min(size, limit));
}

}  // namespace

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in;
    uint64_t size = openInput(path, in);
    if (size > 0xFFFFFFFFull) throw Error(path.string() + " is larger than 4 GiB");
    return readOpened(path, in, size);
}

Bytes readStubFile(const std::filesystem::path& path) {
    Bytes bytes = readFilePart(path, 64 * 1024);
    try {
        detail::PeImage pe = detail::parsePe(bytes);
        if (!pe.sections.empty() && pe.sections.back().name == detail::PACKAGE_SECTION_NAME) {
            uint64_t end = pe.sizeOfHeaders;
            for (size_t i = 0; i + 1 < pe.sections.size(); ++i)
                end = std::max<uint64_t>(end, (uint64_t)pe.sections[i].rawPointer + pe.sections[i].rawSize);
            return readFilePart(path, end);
        }
    } catch (const Error&) {
        // Not a package: the stub is read whole and its faults named there.
    }
    return readFile(path);
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::filesystem::path partial = path;
    partial += ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (out) out.write(reinterpret_cast<const char*>(bytes.data()), (std::streamsize)bytes.size());
        if (out) out.close();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(partial, ignored);
            throw Error("cannot write " + path.string());
        }
    }
    std::error_code error;
    std::filesystem::rename(partial, path, error);
    if (error) {
        // Some platforms refuse to rename over an existing file.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        std::filesystem::rename(partial, path, error);
    }
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        throw Error("cannot write " + path.string() + ": " + error.message());
    }
}

}  // namespace kpack
