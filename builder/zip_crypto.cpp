#include "builder/zip_crypto.h"

#include "builder/binary.h"
#include "format/zip_encryption.h"
#include "format/zip_records.h"

namespace kpack::detail {
namespace {

uint32_t crcByte(uint32_t crc, uint8_t byte) {
    // One step of the register, as the key schedule defines it.
    crc ^= byte;
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    return crc;
}

}  // namespace

ZipEncryptor::ZipEncryptor(const std::string& password) {
    zipInitKeys(keys_[0], keys_[1], keys_[2], password.c_str(), crcByte);
}

uint8_t ZipEncryptor::encrypt(uint8_t plain) {
    uint8_t mask = zipKeyStreamByte(keys_[2]);
    zipUpdateKeys(keys_[0], keys_[1], keys_[2], plain, crcByte);
    return plain ^ mask;
}

Bytes encryptEntry(const std::string& password, const Bytes& data, const uint8_t random[10], uint32_t crc) {
    ZipEncryptor encryptor(password);
    Bytes out;
    out.reserve(ENCRYPTION_HEADER_SIZE + data.size());
    // Ten random bytes, then the CRC's two high bytes: readers check the last
    // one, and older ones both.
    for (int i = 0; i < 10; ++i) out.push_back(encryptor.encrypt(random[i]));
    out.push_back(encryptor.encrypt((uint8_t)(crc >> 16)));
    out.push_back(encryptor.encrypt((uint8_t)(crc >> 24)));
    for (uint8_t b : data) out.push_back(encryptor.encrypt(b));
    return out;
}

}  // namespace kpack::detail
