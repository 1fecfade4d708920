#include "builder/binary.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>

namespace kpack::detail {

uint32_t crc32Of(const uint8_t* data, size_t length, uint32_t crc) {
    // zlib takes 32-bit lengths; feed large buffers in pieces.
    while (length > 0) {
        uInt piece = (uInt)std::min<size_t>(length, 1u << 30);
        crc = (uint32_t)::crc32(crc, data, piece);
        data += piece;
        length -= piece;
    }
    return crc;
}

std::string hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

}  // namespace kpack::detail
