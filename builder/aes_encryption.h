// WinZip's AES encryption of an entry, encrypting side. The cryptography is
// a well-kept library's (OpenSSL on Linux, Windows' CNG in kestra-pack.exe);
// this file only lays out what the format stores.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "builder/package_builder.h"

namespace kpack::detail {

// Key strengths as the AES extra field stores them.
enum AesStrength : uint8_t { AES_128 = 1, AES_192 = 2, AES_256 = 3 };

// The salt, the 2-byte password verifier, the data encrypted in counter
// mode and the 10-byte authentication code: an AES entry's data as stored.
// `salt` holds aesSaltSize(strength) bytes from the system's random source.
Bytes encryptAesEntry(const std::string& password, const Bytes& data, AesStrength strength, const uint8_t* salt);

// The same a piece at a time, for entries of any size: the salt and the
// verifier first (header()), then the data in place in any pieces, then the
// authentication code (finish()).
class AesEntryEncryptor {
public:
    AesEntryEncryptor(const std::string& password, AesStrength strength, const uint8_t* salt);
    ~AesEntryEncryptor();
    AesEntryEncryptor(const AesEntryEncryptor&) = delete;
    AesEntryEncryptor& operator=(const AesEntryEncryptor&) = delete;
    const Bytes& header() const { return header_; }
    void encrypt(uint8_t* data, size_t size);
    Bytes finish();

private:
    struct State;
    State* state_;
    Bytes header_;
};

// The inverse, for checking archives: false when the verifier or the code
// does not match. `data` as stored.
bool decryptAesEntry(const std::string& password, const Bytes& data, AesStrength strength, Bytes& plain);

// The extra field (ID 0x9901) of an AES entry: the vendor version (1 for
// AE-1, 2 for AE-2), "AE", the strength and the method of the data inside.
Bytes aesExtraField(uint16_t vendorVersion, AesStrength strength, uint16_t innerMethod);

// An entry's AES extra field, read from a local or central extra field.
struct AesField {
    uint16_t vendorVersion = 0;  // AES_VENDOR_AE1 or AES_VENDOR_AE2
    uint8_t strength = 0;        // 1 to 3
    uint16_t innerMethod = 0;    // the method of the data inside
};
// The field when there is one the stub can read (AE-1 or AE-2, a known
// strength, stored or deflated inside); nullopt otherwise.
std::optional<AesField> readAesField(const Bytes& extra);
// "AES-256 AE-2", "traditional" or "none": an entry's encryption in words.
std::string describeEncryption(bool encrypted, const std::optional<AesField>& aes);
// How strong each kind is, for comparing entries: none < traditional <
// AES-128 < AES-192 < AES-256.
int encryptionRank(bool encrypted, const std::optional<AesField>& aes);

// Bytes from the system's random source (salts, traditional headers).
void systemRandom(uint8_t* out, size_t length);

}  // namespace kpack::detail
