/*
 * Reads the headers of a PE32 i386 image and edits them so the image can carry a package. parsePe
 * fills a PeImage that the other functions build on. prepareStub cuts a stub back to its own
 * sections, drops an earlier package section and, if asked, the signature, and clears one
 * section-header slot. Once the configuration and archive bytes follow, addPackageSection writes
 * that slot and updates the section count, SizeOfInitializedData, SizeOfImage and checksum.
 * peLayoutProblems checks a finished image without throwing and lists each layout fault it finds.
 */
#include "builder/pe_image.h"

#include <algorithm>

#include "builder/binary.h"

namespace kpack::detail {

// Eight characters fill the header's name field exactly; the ninth array byte is the terminator,
// which is never written into the header.
const char PACKAGE_SECTION_NAME[9] = "_kestra_";

// Index of the certificate table among the data directories; its entry holds a file offset, not an
// address.
constexpr unsigned CERTIFICATE_DIRECTORY = 4;

namespace {

constexpr uint16_t MACHINE_I386 = 0x14c;
constexpr uint16_t OPTIONAL_MAGIC_PE32 = 0x10b;

// Clearing the lowest set bit leaves zero only for a single bit. For example, 512 & 511 is 0,
// while 768 & 767 is 512.
bool isPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

// A section with virtual size 0 uses its raw size. For example, address 0x1000 with raw size 0x200
// ends at 0x1200.
uint64_t virtualEnd(const Section& s) {
    return (uint64_t)s.virtualAddress + (s.virtualSize ? s.virtualSize : s.rawSize);
}

PeImage parsePe(const Bytes& image) {
    if (!fits(image, 0, SFX_PE_DOS_HEADER_SIZE) || image[0] != 'M' || image[1] != 'Z') throw Error("not a PE image: no MZ header");
    PeImage pe;
    pe.ntOffset = get32(image, SFX_PE_LFANEW_OFFSET);
    // e_lfanew is read unchecked, so fits guards the NT headers. The value 0x00004550 is the
    // "PE\0\0" signature read little-endian.
    if (!fits(image, pe.ntOffset, SFX_PE_NT_HEADERS_SIZE) || get32(image, pe.ntOffset) != 0x00004550)
        throw Error("not a PE image: no PE signature");
    uint64_t fileHeader = pe.ntOffset + 4;
    // In the file header, the machine is at +0, the section count at +2 and SizeOfOptionalHeader
    // at +16. A size of 224 means a PE32 optional header with 16 data directories, which fixes
    // every offset read below.
    if (get16(image, fileHeader) != MACHINE_I386) throw Error("the stub is not an i386 image");
    uint16_t sectionCount = get16(image, fileHeader + 2);
    if (get16(image, fileHeader + 16) != 224)
        throw Error("the stub's optional header is not 224 bytes long");
    // The file header is 20 bytes long, so the optional header follows at +20.
    pe.optionalHeader = fileHeader + 20;
    if (get16(image, pe.optionalHeader) != OPTIONAL_MAGIC_PE32) throw Error("the stub is not a PE32 image");
    // PE32 optional-header offsets: AddressOfEntryPoint at 16, SectionAlignment at 32,
    // FileAlignment at 36, SizeOfImage at 56 and SizeOfHeaders at 60.
    pe.entryPoint = get32(image, pe.optionalHeader + 16);
    pe.sectionAlignment = get32(image, pe.optionalHeader + 32);
    pe.fileAlignment = get32(image, pe.optionalHeader + 36);
    pe.sizeOfImage = get32(image, pe.optionalHeader + 56);
    pe.sizeOfHeaders = get32(image, pe.optionalHeader + 60);
    // alignUp divides by these alignments, so zero must never reach it. Section alignment must be
    // at least the file alignment.
    if (!isPowerOfTwo(pe.fileAlignment) || pe.fileAlignment < 512 || !isPowerOfTwo(pe.sectionAlignment) ||
        pe.sectionAlignment < pe.fileAlignment)
        throw Error("the stub's file or section alignment is not usable");
    pe.sectionTable = pe.ntOffset + SFX_PE_NT_HEADERS_SIZE;
    need(image, pe.sectionTable, (uint64_t)sectionCount * SECTION_HEADER_SIZE, "the section table");
    for (unsigned i = 0; i < sectionCount; ++i) {
        uint64_t h = pe.sectionTable + (uint64_t)i * SECTION_HEADER_SIZE;
        Section s;
        s.name = textAt(image, h, 8);
        // Names shorter than eight bytes are NUL-padded. An eight-byte name has no NUL, so find
        // returns npos and substr keeps the whole name.
        s.name = s.name.substr(0, s.name.find('\0'));
        s.virtualSize = get32(image, h + 8);
        s.virtualAddress = get32(image, h + 12);
        s.rawSize = get32(image, h + 16);
        s.rawPointer = get32(image, h + 20);
        s.characteristics = get32(image, h + 36);
        pe.sections.push_back(s);
    }
    // NumberOfRvaAndSizes is at +92, and the directories follow at +96 in 8-byte entries. With
    // four or fewer entries there is no certificate entry, so certificates stays zero and
    // certificateEntry stays 0.
    if (get32(image, pe.optionalHeader + 92) > CERTIFICATE_DIRECTORY) {
        pe.certificateEntry = pe.optionalHeader + 96 + 8 * CERTIFICATE_DIRECTORY;
        pe.certificates.offset = get32(image, pe.certificateEntry);
        pe.certificates.size = get32(image, pe.certificateEntry + 4);
    }
    return pe;
}

PreparedStub prepareStub(const Bytes& stub, bool dropSignature) {
    PreparedStub prepared;
    PeImage& pe = prepared.pe;
    pe = parsePe(stub);
    // A package given as the stub: its package section is replaced.
    bool repack = !pe.sections.empty() && pe.sections.back().name == PACKAGE_SECTION_NAME;
    if (repack) pe.sections.pop_back();
    if (pe.sections.empty()) throw Error("the stub has no sections");
    for (const Section& s : pe.sections)
        if (s.name == PACKAGE_SECTION_NAME)
            throw Error("the stub has a " + s.name + " section that is not its last one");
    bool signedImage = pe.certificates.size != 0;
    if (signedImage && !dropSignature) {
        if (repack)
            throw Error("the package is signed: a package built from it would not carry the signature and would "
                        "need signing anew; give --drop-signature to build it all the same");
        throw Error("the stub carries a code signature; sign the package instead (or give --drop-signature)");
    }

    // The image ends where its headers or the furthest raw data end. Sections without raw data,
    // such as uninitialised data, add nothing.
    uint64_t end = pe.sizeOfHeaders;
    for (const Section& s : pe.sections) {
        if (s.rawSize == 0) continue;
        if (!fits(stub, s.rawPointer, s.rawSize))
            throw Error("section " + s.name + " of the stub runs past the end of its file");
        end = std::max<uint64_t>(end, (uint64_t)s.rawPointer + s.rawSize);
    }
    // Bytes after the sections (symbols, a signature) are no part of the
    // image and would end up inside the package section: refuse them.
    // A signature being dropped is passed over where it lies.
    uint64_t certificateStart = signedImage ? pe.certificates.offset : stub.size();
    uint64_t certificateEnd = signedImage ? (uint64_t)pe.certificates.offset + pe.certificates.size : stub.size();
    // In a repack, the bytes past the remaining sections are the dropped package section, so they
    // are not checked. Zero padding is allowed anywhere.
    if (!repack)
        for (uint64_t i = end; i < stub.size(); ++i)
            if (stub[i] != 0 && (i < certificateStart || i >= certificateEnd))
                throw Error("the stub has data after its last section (debug symbols?); use a stripped stub");
    // Example: own sections end at 0x5A30 with file alignment 0x200, so the configuration starts
    // at 0x5C00 and the gap is zero-filled.
    uint64_t configOffset = alignUp(end, pe.fileAlignment);
    // The min keeps the copy inside the file if SizeOfHeaders exceeds the file's length.
    Bytes bytes(stub.begin(), stub.begin() + std::min<uint64_t>(stub.size(), end));
    bytes.resize(configOffset, 0);

    // The slot after the last own section will hold the package section header. It must be zero in
    // a fresh stub. In a repack it holds the old package header, which is cleared here.
    uint64_t tableEnd = pe.sectionTable + (pe.sections.size() + 1) * SECTION_HEADER_SIZE;
    if (tableEnd > pe.sizeOfHeaders) throw Error("the stub's headers have no room for one more section header");
    for (uint64_t i = tableEnd - SECTION_HEADER_SIZE; i < tableEnd; ++i) {
        if (!repack && bytes[i] != 0) throw Error("the stub's headers have no room for one more section header");
        bytes[i] = 0;
    }
    if (signedImage) {
        // Zeroing the certificate directory entry stops the loader and signing tools from looking
        // for a signature that is no longer present.
        for (unsigned i = 0; i < 8; ++i) bytes[pe.certificateEntry + i] = 0;
        pe.certificates = {};
    }
    prepared.bytes = std::move(bytes);
    return prepared;
}

// Precondition: pe comes from prepareStub on these bytes, so the section table slot is clear and
// sections is non-empty.
void addPackageSection(Bytes& package, const PeImage& pe, uint32_t start, uint32_t rawSize) {
    const Section& last = pe.sections.back();
    // Example: the last section at 0x6000 with 0x1234 bytes ends at 0x7234. With alignment 0x1000,
    // the package section starts at 0x8000; 0x30000 raw bytes give an image size of 0x38000.
    uint64_t address = alignUp(virtualEnd(last), pe.sectionAlignment);
    uint64_t imageSize = alignUp(address + rawSize, pe.sectionAlignment);
    if (imageSize > 0xFFFFFFFFull) throw Error("the package would be larger than 4 GiB");

    uint64_t h = pe.sectionTable + pe.sections.size() * SECTION_HEADER_SIZE;
    for (int i = 0; i < 8; ++i) package[h + i] = (uint8_t)PACKAGE_SECTION_NAME[i];
    // The virtual size equals the raw size. The relocation and line-number fields at 24 to 32 are
    // zeroed, since the slot may hold a repacked package's old header.
    set32(package, h + 8, (uint32_t)rawSize);
    set32(package, h + 12, (uint32_t)address);
    set32(package, h + 16, (uint32_t)rawSize);
    set32(package, h + 20, start);
    set32(package, h + 24, 0);
    set32(package, h + 28, 0);
    set32(package, h + 32, 0);
    set32(package, h + 36, PACKAGE_SECTION_CHARACTERISTICS);

    uint64_t fileHeader = pe.ntOffset + 4;
    set16(package, fileHeader + 2, (uint16_t)(pe.sections.size() + 1));
    // Flag 0x40 marks initialised data. The sum goes into SizeOfInitializedData at +8, capped at
    // 32 bits.
    uint64_t initialised = 0;
    for (const Section& s : pe.sections)
        if (s.characteristics & 0x40) initialised += s.rawSize;
    set32(package, pe.optionalHeader + 8, (uint32_t)std::min<uint64_t>(initialised + rawSize, 0xFFFFFFFFull));
    set32(package, pe.optionalHeader + 56, (uint32_t)imageSize);
    // The stale checksum would be wrong; 0 means "none" to the loader.
    set32(package, pe.optionalHeader + 64, 0);
}

}  // namespace kpack::detail

namespace kpack {

using detail::alignUp;
using detail::fits;
using detail::hex32;
using detail::parsePe;
using detail::PeImage;
using detail::Section;
using detail::virtualEnd;
using detail::SECTION_HEADER_SIZE;
using detail::CERTIFICATE_DIRECTORY;
using detail::get32;

// The file length defaults to the bytes given.
std::vector<std::string> peLayoutProblems(const Bytes& image) { return peLayoutProblems(image, image.size()); }

// fileSize is used only for the check that raw data ends inside the file.
std::vector<std::string> peLayoutProblems(const Bytes& image, uint64_t fileSize) {
    std::vector<std::string> problems;
    PeImage pe;
    try {
        // A parse failure is reported as the single problem, since no later check can run without
        // the headers.
        pe = parsePe(image);
    } catch (const Error& e) {
        return {e.what()};
    }
    if (pe.sections.empty()) return {"the image has no sections"};
    uint64_t tableEnd = pe.sectionTable + pe.sections.size() * SECTION_HEADER_SIZE;
    if (tableEnd > pe.sizeOfHeaders) problems.push_back("the section table runs past SizeOfHeaders");
    // Sections must follow each other without gaps. The first starts at the aligned SizeOfHeaders,
    // and each next one at the aligned end of the previous. For example, headers of 0x400 with
    // alignment 0x1000 put the first section at 0x1000; a 0x2345-byte section there puts the next
    // at 0x4000. SizeOfImage must equal the final value.
    uint64_t expectedAddress = alignUp(pe.sizeOfHeaders, pe.sectionAlignment);
    for (const Section& s : pe.sections) {
        std::string label = "section " + s.name + ": ";
        if (s.virtualAddress != expectedAddress)
            problems.push_back(label + "virtual address " + hex32(s.virtualAddress) + " does not follow on at " +
                               hex32((uint32_t)expectedAddress));
        if (virtualEnd(s) == s.virtualAddress) problems.push_back(label + "has no size");
        expectedAddress = alignUp(virtualEnd(s), pe.sectionAlignment);
        if (s.rawSize != 0) {
            if (s.rawPointer % pe.fileAlignment != 0)
                problems.push_back(label + "raw data is not aligned to FileAlignment");
            if (s.rawPointer < pe.sizeOfHeaders) problems.push_back(label + "raw data overlaps the headers");
            if ((uint64_t)s.rawPointer + s.rawSize > fileSize)
                problems.push_back(label + "raw data runs past the end of the file");
        }
    }
    if (pe.sizeOfImage != expectedAddress)
        problems.push_back("SizeOfImage " + hex32(pe.sizeOfImage) + " should be " + hex32((uint32_t)expectedAddress));
    // Every data directory but the certificate table (a file offset) lies
    // inside one section.
    uint32_t directories = std::min<uint32_t>(get32(image, pe.optionalHeader + 92), 16);
    for (uint32_t i = 0; i < directories; ++i) {
        uint32_t address = get32(image, pe.optionalHeader + 96 + 8 * i), size = get32(image, pe.optionalHeader + 100 + 8 * i);
        // Empty entries and the certificate table are passed over, since the certificate table is
        // not mapped.
        if (i == CERTIFICATE_DIRECTORY || (address == 0 && size == 0)) continue;
        bool inside = std::any_of(pe.sections.begin(), pe.sections.end(), [&](const Section& s) {
            return address >= s.virtualAddress && (uint64_t)address + size <= virtualEnd(s);
        });
        if (!inside) problems.push_back("data directory " + std::to_string(i) + " lies outside the sections");
    }
    return problems;
}

}  // namespace kpack
