// The package format as kestra-pack uses it: the definitions shared with the
// stub, and the searches and sums that the packager makes over whole files.
#pragma once

#include <cstdint>
#include <vector>

#include "builder/package_builder.h"
#include "format/package_format.h"

namespace kpack::detail {

// Offsets of every occurrence of the magic in [0, limit).
std::vector<uint64_t> findMagic(const Bytes& bytes, uint64_t limit);

// The stub CRC of a package whose header record lies at headerOffset, over
// the stretch that sfxCrcStretch gives for `flags`. Throws when that
// stretch cannot be formed or the record's CRC field lies beyond it.
uint32_t stubCrcOf(const Bytes& package, uint64_t headerOffset, uint32_t archiveOffset, uint32_t flags);

}  // namespace kpack::detail
