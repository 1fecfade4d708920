// The largest package the stub loads and reads.
#pragma once

#include <cstdint>

namespace kpack::detail {

// Windows maps the whole package section, which runs to the end of the
// file, into the stub's 32-bit address space when the package starts, and
// the stub seeks in its file with signed 32-bit offsets.
constexpr uint64_t MAX_PACKAGE_SIZE = 1536ull << 20;

// Refuses a package whose file or loaded image (SizeOfImage) would be
// larger than MAX_PACKAGE_SIZE.
void checkPackageSize(uint64_t fileSize, uint64_t imageSize);

}  // namespace kpack::detail
