#include <cstdio>
#include <fstream>
#include <system_error>

#include "builder/depfile.h"
#include "builder/package_builder.h"

namespace kpack {

Bytes readFile(const std::filesystem::path& path) {
    noteInput(path);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("cannot open " + path.string());
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    if (size < 0) throw Error("cannot read " + path.string());
    if ((unsigned long long)size > 0xFFFFFFFFull) throw Error(path.string() + " is larger than 4 GiB");
    in.seekg(0, std::ios::beg);
    Bytes bytes((size_t)size);
    if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) throw Error("cannot read " + path.string());
    return bytes;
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
