/*
 * Defines the header record's magic bytes, the table pairing each flag bit with its name and the
 * seven text slots with their character limits. It also holds two helpers that read a built
 * package. findMagic finds every place a header could start. stubCrcOf computes the CRC that the
 * header stores, with the header's own four-byte CRC field counted as zeros, so the same value
 * comes out before or after the CRC is written into it.
 */
#include "builder/package_format.h"

#include <algorithm>
#include <cstring>

#include "builder/binary.h"
#include "builder/pe_image.h"

namespace kpack::detail {

const uint8_t HEADER_MAGIC[MAGIC_SIZE] = {'Q', 'R', 'B', 0x01, 's', 'f', 'x', 0x02};

const FlagName FLAG_NAMES[11] = {
    {FLAG_DEFAULT_OVERWRITE, "SFX_DEFAULT_OVERWRITE"},
    {FLAG_CUSTOM_CAPTION, "SFX_CUSTOM_CAPTION"},
    {FLAG_HAS_ENCRYPTED, "SFX_HAS_ENCRYPTED"},
    {FLAG_AUTO, "SFX_AUTO"},
    {FLAG_CRC_SKIPS_PE_HEADERS, "SFX_CRC_SKIPS_PE_HEADERS"},
    {FLAG_SPANNED, "SFX_SPANNED"},
    {FLAG_SPAN_EXE_PARTS, "SFX_SPAN_EXE_PARTS"},
    {FLAG_INSTALL_VERB, "SFX_INSTALL_VERB"},
    {FLAG_SETUP_TITLE, "SFX_SETUP_TITLE"},
    {FLAG_START_ASK, "SFX_START_ASK"},
    {FLAG_START_OKCANCEL, "SFX_START_OKCANCEL"},
};

const TextSlot TEXT_SLOTS[7] = {
    {"default folder", 260}, {"unused text", 103}, {"start message", 513}, {"caption", 64},
    {"info text", 511},      {"command", 256},     {"command arguments", 256},
};

std::vector<uint64_t> findMagic(const Bytes& bytes, uint64_t limit) {
    std::vector<uint64_t> found;
    limit = std::min<uint64_t>(limit, bytes.size());
    // Fewer than MAGIC_SIZE bytes before limit end the scan, so a magic that straddles limit is
    // not reported. Overlapping matches are each reported. Testing the first byte first skips the
    // memcmp call at most positions.
    for (uint64_t p = 0; p + MAGIC_SIZE <= limit; ++p)
        if (bytes[p] == HEADER_MAGIC[0] && std::memcmp(bytes.data() + p, HEADER_MAGIC, MAGIC_SIZE) == 0)
            found.push_back(p);
    return found;
}

uint32_t stubCrcOf(const Bytes& package, uint64_t headerOffset, uint64_t archiveOffset, bool skipPeHeaders) {
    // With skipPeHeaders, coverage starts at the 32-bit value read at byte 60 plus
    // NT_HEADERS_SIZE. For example, a value of 0x80 gives a start of 0x80 + NT_HEADERS_SIZE.
    uint64_t start = skipPeHeaders ? (uint64_t)get32(package, 60) + NT_HEADERS_SIZE : 0;
    if (archiveOffset > package.size() || start > archiveOffset || headerOffset + OFF_STUB_CRC + 4 > archiveOffset)
        throw Error("the covered stretch lies outside the file");
    uint32_t crc = 0;
    uint64_t field = headerOffset + OFF_STUB_CRC;
    static const uint8_t zero = 0;
    // Before the field, the field as zeros, after it; the field may also
    // lie before the start of the covered stretch.
    auto span = [&](uint64_t from, uint64_t to) {
        from = std::max(from, start);
        if (to > from) crc = crc32Of(package.data() + from, to - from, crc);
    };
    span(start, field);
    // Field bytes that lie before start are skipped, in the same way that span clips from, so a
    // field wholly before start adds nothing to the CRC.
    for (uint64_t i = field; i < field + 4; ++i)
        if (i >= start) crc = crc32Of(&zero, 1, crc);
    span(field + 4, archiveOffset);
    return crc;
}

}  // namespace kpack::detail
