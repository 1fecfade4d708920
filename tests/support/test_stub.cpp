/*
 * Supplies the stub image that test packages are built on: either the file named by the
 * KESTRA_STUB environment variable or a minimal PE32 image made in memory. The synthetic image is
 * 0x600 bytes, headers in the first 0x200 and then two 0x200-byte sections, and it carries the
 * package magic and header version at SYNTHETIC_HEADER_OFFSET.
 */
#include "tests/support/test_stub.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "format/package_format.h"

namespace kestra_test {
namespace {

void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (uint8_t)(v >> (8 * i));
}

void section(std::vector<uint8_t>& b, size_t at, const char* name, uint32_t virtualSize, uint32_t address,
             uint32_t rawSize, uint32_t rawPointer, uint32_t characteristics) {
    // Names shorter than eight bytes stay zero-padded because the buffer starts zeroed, as do the
    // fields between the raw pointer and the characteristics.
    for (int i = 0; i < 8 && name[i]; ++i) b[at + i] = (uint8_t)name[i];
    put32(b, at + 8, virtualSize);
    put32(b, at + 12, address);
    put32(b, at + 16, rawSize);
    put32(b, at + 20, rawPointer);
    put32(b, at + 36, characteristics);
}

}  // namespace

std::vector<uint8_t> syntheticStub() {
    std::vector<uint8_t> b(0x600, 0);
    const size_t nt = 0x80;
    b[0] = 'M';
    b[1] = 'Z';
    // Offset 60 holds the offset of the PE signature, here 0x80.
    put32(b, 60, nt);
    b[nt] = 'P';
    b[nt + 1] = 'E';
    const size_t file = nt + 4;
    put16(b, file, 0x14c);     // i386
    put16(b, file + 2, 2);     // sections
    put16(b, file + 16, 224);  // optional header size
    put16(b, file + 18, 0x0103);
    const size_t opt = file + 20;
    put16(b, opt, 0x10b);  // PE32
    put32(b, opt + 4, 0x200);   // SizeOfCode
    put32(b, opt + 8, 0x200);   // SizeOfInitializedData
    put32(b, opt + 16, SYNTHETIC_ENTRY_POINT);
    put32(b, opt + 20, 0x1000);     // BaseOfCode
    put32(b, opt + 24, 0x2000);     // BaseOfData
    put32(b, opt + 28, 0x400000);   // ImageBase
    put32(b, opt + 32, 0x1000);     // SectionAlignment
    put32(b, opt + 36, 0x200);      // FileAlignment
    put16(b, opt + 40, 4);          // OS version
    put16(b, opt + 48, 4);          // subsystem version
    put32(b, opt + 56, 0x3000);     // SizeOfImage
    put32(b, opt + 60, 0x200);      // SizeOfHeaders
    put16(b, opt + 68, 2);          // Windows GUI
    put32(b, opt + 72, 0x100000);   // stack reserve
    put32(b, opt + 76, 0x1000);     // stack commit
    put32(b, opt + 80, 0x100000);   // heap reserve
    put32(b, opt + 84, 0x1000);     // heap commit
    put32(b, opt + 92, 16);         // data directories
    // The section table follows the 4-byte signature, the 20-byte file header and the 224-byte
    // optional header: 0x80 + 248.
    const size_t table = nt + 248;
    section(b, table, ".text", 0x10, 0x1000, 0x200, 0x200, 0x60000020);
    // .data's raw bytes end at 0x400 + 0x200 = 0x600, the vector's size, so nothing follows the
    // last section.
    section(b, table + 40, ".data", 0x100, 0x2000, 0x200, 0x400, 0xC0000040);
    b[0x200] = 0xC3;  // ret
    for (unsigned i = 0; i < SFX_MAGIC_SIZE; ++i) b[SYNTHETIC_HEADER_OFFSET + i] = SFX_MAGIC[i];
    // The mark of a stub that reads packages whose archive follows its image.
    put32(b, SYNTHETIC_HEADER_OFFSET + SFX_OFF_VERSION, SFX_HEADER_VERSION_LARGE);
    return b;
}

std::string realStubPath() {
    const char* path = std::getenv("KESTRA_STUB");
    // An empty string means no usable real stub, whether the variable is unset or names something
    // that is not a regular file.
    if (path == nullptr || !std::filesystem::is_regular_file(path)) return "";
    return path;
}

std::vector<uint8_t> stubForTests() {
    std::string path = realStubPath();
    if (path.empty()) return syntheticStub();
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kestra_test
