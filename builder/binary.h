// Little-endian field access on byte vectors, bounds-checked so that a
// damaged input ends in an Error, never in a read past the end.
#pragma once

#include <cstdint>
#include <string>

#include "builder/package_builder.h"

namespace kpack::detail {

// Written as a subtraction so nothing can overflow: offset + length could wrap a uint64_t, but
// offset is checked against the size first, so size - offset never underflows. A zero length at
// offset == size fits.
inline bool fits(const Bytes& bytes, uint64_t offset, uint64_t length) {
    return offset <= bytes.size() && length <= bytes.size() - offset;
}

inline void need(const Bytes& bytes, uint64_t offset, uint64_t length, const char* what) {
    if (!fits(bytes, offset, length)) throw Error(std::string(what) + " runs past the end of the file");
}

inline uint16_t get16(const Bytes& b, uint64_t offset) {
    need(b, offset, 2, "a record");
    return (uint16_t)(b[offset] | (b[offset + 1] << 8));
}

// Assembles the bytes least significant first; each byte is widened to uint32_t before its shift,
// so shifting by 24 never runs into the sign bit of an int.
inline uint32_t get32(const Bytes& b, uint64_t offset) {
    need(b, offset, 4, "a record");
    return (uint32_t)b[offset] | ((uint32_t)b[offset + 1] << 8) | ((uint32_t)b[offset + 2] << 16) |
           ((uint32_t)b[offset + 3] << 24);
}

// set16 and set32 overwrite bytes already present, and at() throws std::out_of_range rather than
// Error past the end; put16 and put32 append instead.
inline void set16(Bytes& b, uint64_t offset, uint16_t value) {
    b.at(offset) = (uint8_t)value;
    b.at(offset + 1) = (uint8_t)(value >> 8);
}

inline void set32(Bytes& b, uint64_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) b.at(offset + i) = (uint8_t)(value >> (8 * i));
}

inline void put16(Bytes& b, uint16_t value) {
    b.push_back((uint8_t)value);
    b.push_back((uint8_t)(value >> 8));
}

inline void put32(Bytes& b, uint32_t value) {
    for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(value >> (8 * i)));
}

inline void putBytes(Bytes& b, const uint8_t* data, size_t length) {
    b.insert(b.end(), data, data + length);
}

inline void putText(Bytes& b, const std::string& text) {
    b.insert(b.end(), text.begin(), text.end());
}

// Throws the same Error as need() when the name runs past the end, so a damaged length field never
// builds a string from bytes beyond the buffer.
inline std::string textAt(const Bytes& b, uint64_t offset, uint64_t length) {
    need(b, offset, length, "a name");
    return std::string(b.begin() + offset, b.begin() + offset + length);
}

uint32_t crc32Of(const uint8_t* data, size_t length, uint32_t crc = 0);

std::string hex32(uint32_t value);

}  // namespace kpack::detail
