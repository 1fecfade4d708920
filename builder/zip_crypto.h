// The traditional PKWARE encryption of the ZIP format, encrypting side.
#pragma once

#include <cstdint>
#include <string>

#include "builder/package_builder.h"

namespace kpack::detail {

class ZipEncryptor {
public:
    explicit ZipEncryptor(const std::string& password);
    uint8_t encrypt(uint8_t plain);

private:
    uint32_t keys_[3];
};

// The 12-byte encryption header (ten random bytes, then the high bytes of
// the entry's CRC-32, which readers check the password against), followed
// by the encrypted data.
Bytes encryptEntry(const std::string& password, const Bytes& data, const uint8_t random[10], uint32_t crc);

}  // namespace kpack::detail
