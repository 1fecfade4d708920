/*
 * Finds the package magic in a byte buffer and computes the stub CRC that a header record stores.
 * findMagic tests every offset below the limit. stubCrcOf hashes the stretch that sfxCrcStretch
 * gives for the flags, counting the record's own CRC field as four zero bytes, so the value later
 * stored there does not change the sum.
 */
#include "builder/package_search.h"

#include <algorithm>
#include <cstring>

#include "builder/binary.h"

namespace kpack::detail {

std::vector<uint64_t> findMagic(const Bytes& bytes, uint64_t limit) {
    std::vector<uint64_t> found;
    // A limit past the file is cut to its size. The whole magic must lie below the limit, and p
    // steps by one, so overlapping occurrences are each reported.
    limit = std::min<uint64_t>(limit, bytes.size());
    for (uint64_t p = 0; p + SFX_MAGIC_SIZE <= limit; ++p)
        if (bytes[p] == SFX_MAGIC[0] && std::memcmp(bytes.data() + p, SFX_MAGIC, SFX_MAGIC_SIZE) == 0)
            found.push_back(p);
    return found;
}

uint32_t stubCrcOf(const Bytes& package, uint64_t headerOffset, uint32_t archiveOffset, uint32_t flags) {
    SfxCrcStretch stretch;
    // The length handed to sfxCrcStretch is capped to fit its 32-bit count.
    uint32_t available = (uint32_t)std::min<uint64_t>(package.size(), 0xFFFFFFFFu);
    if (!sfxCrcStretch(flags, archiveOffset, package.data(), available, &stretch) ||
        headerOffset + SFX_OFF_STUB_CRC + 4 > archiveOffset)
        throw Error("the covered stretch lies outside the file");
    uint32_t crc = 0;
    uint64_t field = headerOffset + SFX_OFF_STUB_CRC;
    static const uint8_t zero = 0;
    // Before the field, the field as zeros, after it; the field may also
    // lie before the start of the covered stretch.
    auto span = [&](uint64_t from, uint64_t to) {
        // Example: the stretch starts at 0x400 and the field is at 0x200. The first span hashes
        // nothing, the loop skips all four field bytes, and the last span starts from 0x400.
        from = std::max<uint64_t>(from, stretch.start);
        if (to > from) crc = crc32Of(package.data() + from, to - from, crc);
    };
    span(stretch.start, field);
    for (uint64_t i = field; i < field + 4; ++i)
        if (i >= stretch.start) crc = crc32Of(&zero, 1, crc);
    span(field + 4, stretch.end);
    return crc;
}

}  // namespace kpack::detail
