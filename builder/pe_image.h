// The parts of a PE32 image the packager reads and edits: the NT headers,
// the section table, and the section that carries the configuration block
// and the archive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder/package_builder.h"
#include "format/package_format.h"

namespace kpack::detail {

constexpr size_t SECTION_HEADER_SIZE = 40;
// Initialised data, readable: the stub reads the archive through file
// reads, so its bytes need not be writable or executable.
constexpr uint32_t PACKAGE_SECTION_CHARACTERISTICS = 0x40000040;
// IMAGE_FILE_REMOVABLE_RUN_FROM_SWAP | IMAGE_FILE_NET_RUN_FROM_SWAP
constexpr uint16_t IMAGE_FILE_RUN_FROM_SWAP = 0x0C00;
extern const char PACKAGE_SECTION_NAME[9];

struct Section {
    std::string name;
    uint32_t virtualSize = 0;
    uint32_t virtualAddress = 0;
    uint32_t rawSize = 0;
    uint32_t rawPointer = 0;
    uint32_t characteristics = 0;
};

// The PE certificate table (a code signature): a file offset and a size,
// both 0 when the image is not signed.
struct CertificateTable {
    uint32_t offset = 0;
    uint32_t size = 0;
};

struct PeImage {
    uint32_t ntOffset = 0;  // e_lfanew
    uint64_t optionalHeader = 0;
    uint64_t sectionTable = 0;
    uint32_t entryPoint = 0;
    uint32_t sectionAlignment = 0;
    uint32_t fileAlignment = 0;
    uint32_t sizeOfImage = 0;
    uint32_t sizeOfHeaders = 0;
    std::vector<Section> sections;
    CertificateTable certificates;
    uint64_t certificateEntry = 0;  // file offset of the directory entry; 0 without one
};

// The end of a section's addresses (its virtual size, else its raw size).
uint64_t virtualEnd(const Section& s);

// Reads the headers of a PE32 i386 image with a 224-byte optional header.
PeImage parsePe(const Bytes& image);

inline uint64_t alignUp(uint64_t value, uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// The stub as it goes into a package: its bytes up to the end of its own
// sections (an earlier package section dropped), and its headers.
struct PreparedStub {
    Bytes bytes;  // ends at the aligned end of the last own section: the config offset
    PeImage pe;
};
// A signed stub or package is refused unless `dropSignature`: its signature
// is then left out, since the new package must be signed anew.
PreparedStub prepareStub(const Bytes& stub, bool dropSignature = false);

// Adds the package section of `rawSize` bytes from `start` (a multiple of
// the file alignment) to a prepared stub that has been extended with them.
void addPackageSection(Bytes& package, const PeImage& pe, uint32_t start, uint32_t rawSize);

}  // namespace kpack::detail
