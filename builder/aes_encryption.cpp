/*
 * Encrypts and decrypts entries with the ZIP AES scheme (AE-1/AE-2), builds and reads its extra
 * field, and provides random bytes. A password and salt go through PBKDF2-HMAC-SHA1 into one key
 * block holding the encryption key, the authentication key and a password verifier. The data is
 * XORed with an AES counter-mode key stream made by encrypting little-endian counter blocks in ECB
 * mode, and a truncated HMAC-SHA1 of the ciphertext follows it. encryptAesEntry and
 * decryptAesEntry handle a whole entry in memory. AesEntryEncryptor does the same in pieces,
 * carrying the counter, the unused key stream and the running HMAC between calls. The primitives
 * come from CNG on Windows and OpenSSL elsewhere.
 */
#include "builder/aes_encryption.h"

#include <cstring>
#include <stdexcept>

#include "builder/zip_archive.h"
#include "format/zip_records.h"

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#endif

namespace kpack::detail {

namespace {

constexpr unsigned kIterations = 1000;
constexpr unsigned kSha1Size = 20;

// Each primitive reports a library failure by throwing Error with this prefix, so none of them
// returns a status.
[[noreturn]] void cryptoFailed(const char* what) {
    throw Error(std::string("the system's cryptography failed: ") + what);
}

// The three primitives, from the platform's library.
#ifdef _WIN32
struct Provider {
    BCRYPT_ALG_HANDLE handle = nullptr;
    // The destructor closes the provider, so each primitive's provider lives only as long as that
    // call or object.
    Provider(const wchar_t* algorithm, ULONG flags) {
        if (BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, flags) != 0) cryptoFailed("no provider");
    }
    ~Provider() { BCryptCloseAlgorithmProvider(handle, 0); }
};

// Derives size bytes from the password's raw bytes, without a terminator, and the salt at
// kIterations rounds; Keys asks for both keys and the verifier in one call.
void pbkdf2(const std::string& password, const uint8_t* salt, size_t saltSize, uint8_t* out, size_t size) {
    Provider hmac(BCRYPT_SHA1_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
    if (BCryptDeriveKeyPBKDF2(hmac.handle, (PUCHAR)password.data(), (ULONG)password.size(), (PUCHAR)salt,
                              (ULONG)saltSize, kIterations, out, (ULONG)size, 0) != 0)
        cryptoFailed("PBKDF2");
}

// Encrypts whole blocks in place with ECB mode and no padding, so size must be a multiple of the
// block size; the counter-mode callers build the counter blocks themselves.
void aesEcb(const uint8_t* key, size_t keySize, uint8_t* blocks, size_t size) {
    Provider aes(BCRYPT_AES_ALGORITHM, 0);
    if (BCryptSetProperty(aes.handle, BCRYPT_CHAINING_MODE, (PUCHAR)BCRYPT_CHAIN_MODE_ECB,
                          sizeof(BCRYPT_CHAIN_MODE_ECB), 0) != 0)
        cryptoFailed("AES mode");
    BCRYPT_KEY_HANDLE handle = nullptr;
    if (BCryptGenerateSymmetricKey(aes.handle, &handle, nullptr, 0, (PUCHAR)key, (ULONG)keySize, 0) != 0)
        cryptoFailed("AES key");
    ULONG written = 0;
    NTSTATUS status = BCryptEncrypt(handle, blocks, (ULONG)size, nullptr, nullptr, 0, blocks, (ULONG)size, &written, 0);
    BCryptDestroyKey(handle);
    // Anything but exactly size bytes written is treated as a failure.
    if (status != 0 || written != size) cryptoFailed("AES");
}

void hmacSha1(const uint8_t* key, size_t keySize, const uint8_t* data, size_t size, uint8_t* out) {
    Provider hmac(BCRYPT_SHA1_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (BCryptCreateHash(hmac.handle, &hash, nullptr, 0, (PUCHAR)key, (ULONG)keySize, 0) != 0) cryptoFailed("HMAC");
    NTSTATUS status = BCryptHashData(hash, (PUCHAR)data, (ULONG)size, 0);
    if (status == 0) status = BCryptFinishHash(hash, out, kSha1Size, 0);
    BCryptDestroyHash(hash);
    if (status != 0) cryptoFailed("HMAC");
}
// The streaming form of hmacSha1, kept open across AesEntryEncryptor's encrypt calls.
struct Hmac {
    Provider provider{BCRYPT_SHA1_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG};
    BCRYPT_HASH_HANDLE hash = nullptr;
    Hmac(const uint8_t* key, size_t keySize) {
        if (BCryptCreateHash(provider.handle, &hash, nullptr, 0, (PUCHAR)key, (ULONG)keySize, 0) != 0)
            cryptoFailed("HMAC");
    }
    ~Hmac() { BCryptDestroyHash(hash); }
    void update(const uint8_t* data, size_t size) {
        if (BCryptHashData(hash, (PUCHAR)data, (ULONG)size, 0) != 0) cryptoFailed("HMAC");
    }
    void finish(uint8_t* out) {
        if (BCryptFinishHash(hash, out, kSha1Size, 0) != 0) cryptoFailed("HMAC");
    }
};
#else
void pbkdf2(const std::string& password, const uint8_t* salt, size_t saltSize, uint8_t* out, size_t size) {
    if (PKCS5_PBKDF2_HMAC_SHA1(password.data(), (int)password.size(), salt, (int)saltSize, kIterations, (int)size,
                               out) != 1)
        cryptoFailed("PBKDF2");
}

void aesEcb(const uint8_t* key, size_t keySize, uint8_t* blocks, size_t size) {
    // The key length picks the cipher: 16 bytes gives AES-128, 24 gives AES-192, and any other
    // length AES-256.
    const EVP_CIPHER* cipher =
        keySize == 16 ? EVP_aes_128_ecb() : keySize == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int written = 0;
    // Padding is switched off so that one update writes exactly size bytes, and no final call is
    // needed.
    bool ok = context && EVP_EncryptInit_ex(context, cipher, nullptr, key, nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(context, 0) == 1 &&
              EVP_EncryptUpdate(context, blocks, &written, blocks, (int)size) == 1 && (size_t)written == size;
    EVP_CIPHER_CTX_free(context);
    if (!ok) cryptoFailed("AES");
}

void hmacSha1(const uint8_t* key, size_t keySize, const uint8_t* data, size_t size, uint8_t* out) {
    unsigned length = 0;
    if (!HMAC(EVP_sha1(), key, (int)keySize, data, size, out, &length) || length != kSha1Size) cryptoFailed("HMAC");
}
struct Hmac {
    EVP_MAC* mac = nullptr;
    EVP_MAC_CTX* context = nullptr;
    Hmac(const uint8_t* key, size_t keySize) {
        mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        context = mac ? EVP_MAC_CTX_new(mac) : nullptr;
        // A writable array, because the parameter constructor takes a non-const char pointer.
        char digest[] = "SHA1";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
        if (!context || EVP_MAC_init(context, key, keySize, params) != 1) cryptoFailed("HMAC");
    }
    ~Hmac() {
        EVP_MAC_CTX_free(context);
        EVP_MAC_free(mac);
    }
    void update(const uint8_t* data, size_t size) {
        if (EVP_MAC_update(context, data, size) != 1) cryptoFailed("HMAC");
    }
    void finish(uint8_t* out) {
        size_t length = 0;
        if (EVP_MAC_final(context, out, &length, kSha1Size) != 1 || length != kSha1Size) cryptoFailed("HMAC");
    }
};
#endif

// The writes go through a volatile pointer, so the key material is zeroed even though the buffer
// is never read again.
void wipe(uint8_t* bytes, size_t size) {
    volatile uint8_t* p = bytes;
    while (size--) *p++ = 0;
}

// XORs `data` with the key stream: the encrypted counter blocks, the
// counter little-endian from 1.
void counterMode(const uint8_t* key, size_t keySize, uint8_t* data, size_t size) {
    // The key stream is rounded up to whole blocks: 20 bytes of data need 32 bytes, two counter
    // blocks.
    Bytes stream((size + AES_BLOCK_SIZE - 1) / AES_BLOCK_SIZE * AES_BLOCK_SIZE);
    uint8_t counter[AES_BLOCK_SIZE] = {};
    for (size_t at = 0; at < stream.size(); at += AES_BLOCK_SIZE) {
        // Increments the little-endian counter: the first byte goes up by one, and the carry moves
        // to the next byte only while a byte wraps to 0. The first block therefore gets counter 1.
        for (unsigned i = 0; i < AES_BLOCK_SIZE && ++counter[i] == 0; ++i) {
        }
        std::memcpy(stream.data() + at, counter, AES_BLOCK_SIZE);
    }
    if (!stream.empty()) aesEcb(key, keySize, stream.data(), stream.size());
    for (size_t i = 0; i < size; ++i) data[i] ^= stream[i];
    wipe(stream.data(), stream.size());
}

// The PBKDF2 output laid out as encryption key, then authentication key (each aesKeySize(strength)
// bytes), then verifier; it is wiped when destroyed.
struct Keys {
    uint8_t bytes[2 * AES_KEY_MAX + AES_VERIFIER_SIZE];
    unsigned size;
    Keys(const std::string& password, const uint8_t* salt, AesStrength strength) : size(aesKeySize(strength)) {
        pbkdf2(password, salt, aesSaltSize(strength), bytes, 2 * size + AES_VERIFIER_SIZE);
    }
    ~Keys() { wipe(bytes, sizeof bytes); }
    const uint8_t* encryption() const { return bytes; }
    const uint8_t* authentication() const { return bytes + size; }
    const uint8_t* verifier() const { return bytes + 2 * size; }
};

}  // namespace

struct AesEntryEncryptor::State {
    Keys keys;
    Hmac hmac;
    uint8_t counter[AES_BLOCK_SIZE] = {};
    uint8_t stream[AES_BLOCK_SIZE] = {};
    // Starting at the block size means the first encrypt finds no leftover key stream.
    size_t used = AES_BLOCK_SIZE;  // bytes of `stream` already taken
    Bytes blocks;
    // keys is declared before hmac, so it is built first and its authentication key is ready when
    // hmac is constructed from it.
    State(const std::string& password, const uint8_t* salt, AesStrength strength)
        : keys(password, salt, strength), hmac(keys.authentication(), keys.size) {}
    ~State() {
        wipe(stream, sizeof stream);
        wipe(blocks.data(), blocks.size());
    }
};

AesEntryEncryptor::AesEntryEncryptor(const std::string& password, AesStrength strength, const uint8_t* salt)
    : state_(new State(password, salt, strength)) {
    // header_ holds what precedes the encrypted data: the salt, then the verifier.
    header_.assign(salt, salt + aesSaltSize(strength));
    header_.insert(header_.end(), state_->keys.verifier(), state_->keys.verifier() + AES_VERIFIER_SIZE);
}

AesEntryEncryptor::~AesEntryEncryptor() { delete state_; }

// Accepts chunks of any size, and leftover key stream from a partial block continues into the next
// call. E.g. 20 then 12 bytes: the first call makes counter blocks 1 and 2 and keeps 12 unused
// bytes of block 2; the second call uses those 12 and makes no new block.
void AesEntryEncryptor::encrypt(uint8_t* data, size_t size) {
    State& s = *state_;
    size_t at = 0;
    // What is left of the last block's key stream, then whole blocks at once.
    while (at < size && s.used < AES_BLOCK_SIZE) data[at++] ^= s.stream[s.used++];
    size_t whole = (size - at) / AES_BLOCK_SIZE * AES_BLOCK_SIZE;
    size_t tail = size - at - whole;
    size_t blocks = whole + (tail ? (size_t)AES_BLOCK_SIZE : 0);
    if (blocks) {
        s.blocks.resize(blocks);
        for (size_t b = 0; b < blocks; b += AES_BLOCK_SIZE) {
            for (unsigned i = 0; i < AES_BLOCK_SIZE && ++s.counter[i] == 0; ++i) {
            }
            std::memcpy(s.blocks.data() + b, s.counter, AES_BLOCK_SIZE);
        }
        aesEcb(s.keys.encryption(), s.keys.size, s.blocks.data(), blocks);
        for (size_t i = 0; i < whole + tail; ++i) data[at + i] ^= s.blocks[i];
        if (tail) {
            std::memcpy(s.stream, s.blocks.data() + whole, AES_BLOCK_SIZE);
            s.used = tail;
        }
    }
    // The HMAC covers the encrypted bytes, so it is updated only after the XOR.
    s.hmac.update(data, size);
}

// Only the first AES_CODE_SIZE bytes of the 20-byte HMAC-SHA1 are kept.
Bytes AesEntryEncryptor::finish() {
    uint8_t code[kSha1Size];
    state_->hmac.finish(code);
    return Bytes(code, code + AES_CODE_SIZE);
}

// Returns the salt, the verifier, the ciphertext and the code, in that order; salt must hold
// aesSaltSize(strength) bytes.
Bytes encryptAesEntry(const std::string& password, const Bytes& data, AesStrength strength, const uint8_t* salt) {
    Keys keys(password, salt, strength);
    unsigned saltSize = aesSaltSize(strength);
    Bytes out(salt, salt + saltSize);
    out.insert(out.end(), keys.verifier(), keys.verifier() + AES_VERIFIER_SIZE);
    size_t start = out.size();
    out.insert(out.end(), data.begin(), data.end());
    counterMode(keys.encryption(), keys.size, out.data() + start, data.size());
    uint8_t code[kSha1Size];
    hmacSha1(keys.authentication(), keys.size, out.data() + start, data.size(), code);
    out.insert(out.end(), code, code + AES_CODE_SIZE);
    return out;
}

bool decryptAesEntry(const std::string& password, const Bytes& data, AesStrength strength, Bytes& plain) {
    unsigned saltSize = aesSaltSize(strength);
    // Data too short to hold the salt, the verifier and the code is rejected before any keys are
    // derived.
    if (data.size() < saltSize + AES_VERIFIER_SIZE + AES_CODE_SIZE) return false;
    Keys keys(password, data.data(), strength);
    // A verifier that does not match, as with a wrong password, gives false at once.
    if (std::memcmp(keys.verifier(), data.data() + saltSize, AES_VERIFIER_SIZE) != 0) return false;
    size_t start = saltSize + AES_VERIFIER_SIZE, size = data.size() - start - AES_CODE_SIZE;
    uint8_t code[kSha1Size];
    hmacSha1(keys.authentication(), keys.size, data.data() + start, size, code);
    // The code is checked before decrypting, so plain is assigned only when both checks pass and
    // is otherwise left unchanged.
    if (std::memcmp(code, data.data() + start + size, AES_CODE_SIZE) != 0) return false;
    plain.assign(data.begin() + (long)start, data.begin() + (long)(start + size));
    // Counter mode is its own inverse: the same XOR that encrypted the data decrypts it.
    counterMode(keys.encryption(), keys.size, plain.data(), plain.size());
    return true;
}

Bytes aesExtraField(uint16_t vendorVersion, AesStrength strength, uint16_t innerMethod) {
    // The header ID in little-endian order, then the 16-bit data size, whose high byte is 0.
    Bytes field{(uint8_t)(EXTRA_AES & 0xFF), (uint8_t)(EXTRA_AES >> 8), AES_EXTRA_DATA_SIZE, 0};
    field.resize(4 + AES_EXTRA_DATA_SIZE);
    uint8_t* data = field.data() + 4;
    data[AES_EXTRA_OFF_VENDOR] = (uint8_t)vendorVersion;
    data[AES_EXTRA_OFF_VENDOR + 1] = (uint8_t)(vendorVersion >> 8);
    data[AES_EXTRA_OFF_ID] = 'A';
    data[AES_EXTRA_OFF_ID + 1] = 'E';
    data[AES_EXTRA_OFF_STRENGTH] = (uint8_t)strength;
    data[AES_EXTRA_OFF_METHOD] = (uint8_t)innerMethod;
    data[AES_EXTRA_OFF_METHOD + 1] = (uint8_t)(innerMethod >> 8);
    return field;
}

std::optional<AesField> readAesField(const Bytes& extra) {
    size_t size = 0;
    const uint8_t* data = findExtraField(extra, EXTRA_AES, &size);
    // A field that is too short or lacks the 'AE' marker is treated as absent.
    if (!data || size < AES_EXTRA_DATA_SIZE || data[AES_EXTRA_OFF_ID] != 'A' || data[AES_EXTRA_OFF_ID + 1] != 'E')
        return std::nullopt;
    AesField field{(uint16_t)(data[AES_EXTRA_OFF_VENDOR] | data[AES_EXTRA_OFF_VENDOR + 1] << 8),
                   data[AES_EXTRA_OFF_STRENGTH],
                   (uint16_t)(data[AES_EXTRA_OFF_METHOD] | data[AES_EXTRA_OFF_METHOD + 1] << 8)};
    // Only AE-1 or AE-2, strengths AES_128 to AES_256, and stored or deflated inner methods are
    // accepted; anything else also gives nullopt.
    bool known = (field.vendorVersion == AES_VENDOR_AE1 || field.vendorVersion == AES_VENDOR_AE2) &&
                 field.strength >= AES_128 && field.strength <= AES_256 &&
                 (field.innerMethod == METHOD_STORED || field.innerMethod == METHOD_DEFLATED);
    return known ? std::optional<AesField>(field) : std::nullopt;
}

std::string describeEncryption(bool encrypted, const std::optional<AesField>& aes) {
    if (!encrypted) return "none";
    if (!aes) return "traditional";
    // The key size in bits is 64 plus 64 times the strength: strength 1 gives AES-128 and strength
    // 3 gives AES-256.
    return "AES-" + std::to_string(64 + 64 * aes->strength) + " AE-" + std::to_string(aes->vendorVersion);
}

int encryptionRank(bool encrypted, const std::optional<AesField>& aes) {
    // Orders encryption kinds for comparison: none is 0, traditional is 1, and AES is 1 plus its
    // strength, so a longer key ranks higher.
    return !encrypted ? 0 : !aes ? 1 : 1 + aes->strength;
}

void systemRandom(uint8_t* out, size_t length) {
#ifdef _WIN32
    // Failing to fill the whole buffer throws rather than returning fewer bytes.
    if (BCryptGenRandom(nullptr, out, (ULONG)length, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) cryptoFailed("random");
#else
    if (RAND_bytes(out, (int)length) != 1) cryptoFailed("random");
#endif
}

}  // namespace kpack::detail
