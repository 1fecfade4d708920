// The key schedule of the ZIP format's traditional encryption, as the stub
// decrypts and kestra-pack encrypts: three 32-bit keys set from the
// password, a key-stream byte from the third key, and the keys stepped on
// with every plain byte.
//
// Both sides include this file and nothing else defines the schedule. Each
// side brings its own one-byte step of the CRC-32 register: the stub its
// table, the packager a loop. Like package_format.h it uses no Win32
// declarations and no library code.
#pragma once

#include <stdint.h>

enum : uint32_t {
    ZIP_KEY0_START = 0x12345678,
    ZIP_KEY1_START = 0x23456789,
    ZIP_KEY2_START = 0x34567890,
    ZIP_KEY1_MULTIPLIER = 134775813,
};

// `crcStep(crc, byte)` is one byte's step of the CRC-32 register, without
// the inversions before and after.
template <class CrcStep>
inline void zipUpdateKeys(uint32_t& key0, uint32_t& key1, uint32_t& key2, unsigned char plain, CrcStep crcStep) {
    key0 = crcStep(key0, plain);
    key1 = (key1 + (key0 & 0xFF)) * ZIP_KEY1_MULTIPLIER + 1;
    key2 = crcStep(key2, (unsigned char)(key1 >> 24));
}

template <class CrcStep>
inline void zipInitKeys(uint32_t& key0, uint32_t& key1, uint32_t& key2, const char* password, CrcStep crcStep) {
    key0 = ZIP_KEY0_START;
    key1 = ZIP_KEY1_START;
    key2 = ZIP_KEY2_START;
    for (const char* p = password; *p; ++p) zipUpdateKeys(key0, key1, key2, (unsigned char)*p, crcStep);
}

// The byte that the next plain byte is XORed with.
inline unsigned char zipKeyStreamByte(uint32_t key2) {
    uint32_t t = (key2 | 2) & 0xFFFF;
    return (unsigned char)((t * (t ^ 1)) >> 8);
}
