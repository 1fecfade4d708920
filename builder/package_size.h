// The largest package in the earlier layout, which kestra-pack writes only
// for tests: there the archive lies in the package section and is mapped.
#pragma once

#include <cstdint>
#include <string>

namespace kpack::detail {

// Windows maps the whole package section, which runs to the end of the
// file, into the stub's 2 GiB address space when the package starts, where
// the system's DLLs, the folder browser's shell extensions, stacks and heaps
// must still find room; and the stub seeks with signed 32-bit offsets, so
// 2 GiB is the hard bound. Under Wine (on an emulator) images load up to
// 1019 MiB; this limit keeps a margin below that.
constexpr uint64_t MAX_PACKAGE_SIZE = 960ull << 20;

// Refuses a package whose file or loaded image (SizeOfImage) would be
// larger than MAX_PACKAGE_SIZE.
void checkPackageSize(uint64_t fileSize, uint64_t imageSize);

// The further volumes of a spanned set are only read, never mapped: the
// signed 32-bit seeks of earlier stubs are their bound in the earlier
// layout. Stubs that read the archive after the image seek with 64 bits.
constexpr uint64_t MAX_VOLUME_SIZE = 0x7FFFFFFF;
void checkVolumeSize(const std::string& name, uint64_t size);

}  // namespace kpack::detail
