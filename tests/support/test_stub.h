// Stubs for tests that make packages: a small synthetic PE32 image that the
// packager accepts, or the real stub when KESTRA_STUB names one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestra_test {

// File offset of the 60-byte header record inside syntheticStub().
constexpr uint32_t SYNTHETIC_HEADER_OFFSET = 0x410;
constexpr uint32_t SYNTHETIC_ENTRY_POINT = 0x1000;

// A PE32 i386 GUI image: DOS header, NT headers with a 224-byte optional
// header, .text with an entry point and .data holding a zero-filled header
// record that starts with the marker and carries the version mark of a
// stub that reads the archive after its image. 1536 bytes.
std::vector<uint8_t> syntheticStub();

// The path in KESTRA_STUB when it names an existing file, else "".
std::string realStubPath();

// The real stub when there is one, else the synthetic image.
std::vector<uint8_t> stubForTests();

}  // namespace kestra_test
