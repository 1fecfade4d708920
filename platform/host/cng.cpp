// bcrypt.dll's functions that the stub finds at run time, over OpenSSL: the
// key derivation, AES in ECB mode and HMAC-SHA1 of Windows' CNG, with its
// handles, status codes and call order.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>
#include <deque>
#include <string>

#include "platform/host/desktop.h"

namespace {

// Only these three statuses are ever returned. The two failing ones are negative as a LONG, so a
// caller that tests for a status of 0 or more treats them as errors.
const LONG kSuccess = 0;
const LONG kInvalidParameter = (LONG)0xC000000D;  // STATUS_INVALID_PARAMETER
const LONG kNotSupported = (LONG)0xC00000BB;      // STATUS_NOT_SUPPORTED
// openProvider accepts "SHA1" only with exactly this flags value. Any other flags value, including
// 0, makes SHA1 unsupported, so a plain hash provider cannot be opened.
const ULONG kHmacFlag = 0x8;

// The handle handed out for a provider is this object's address inside providers(). hmac decides
// which later calls accept it: deriveKey and createHash need true, while setProperty and
// generateKey need false.
struct Provider {
    bool hmac = false;  // HMAC-SHA1, else AES
    bool ecb = false;   // AES: chaining mode set to ECB
};
// The raw AES secret copied by generateKey. Its length (16, 24 or 32) later picks AES-128, -192 or
// -256 in encrypt.
struct Key {
    std::string bytes;
};
// Owns the OpenSSL HMAC context, which destroyHash frees together with this object.
struct Hash {
    EVP_MAC_CTX* context = nullptr;
};

// Providers are never closed by the stub (Windows frees them with the
// process); the host keeps them here, as one process runs many packages.
std::deque<Provider>& providers() {
    // A deque because emplace_back on a deque keeps references to existing elements valid, so
    // handles already given out stay usable as more providers open.
    static std::deque<Provider> open;
    return open;
}

// Each success appends a new Provider, so opening the same algorithm twice gives two distinct
// handles. The implementation argument is ignored.
LONG WINAPI openProvider(void** provider, const WCHAR* algorithm, const WCHAR*, ULONG flags) {
    if (!provider || !algorithm) return kInvalidParameter;
    std::u16string name = algorithm;
    if (name == u"SHA1" && flags == kHmacFlag) {
        *provider = &providers().emplace_back(Provider{true, false});
        return kSuccess;
    }
    if (name == u"AES" && flags == 0) {
        *provider = &providers().emplace_back(Provider{false, false});
        return kSuccess;
    }
    return kNotSupported;
}

LONG WINAPI setProperty(void* object, const WCHAR* property, void* value, ULONG size, ULONG) {
    Provider* p = (Provider*)object;
    // Any property other than "ChainingMode" on an AES provider is refused, and ecb is left
    // unchanged.
    if (!p || p->hmac || std::u16string(property) != u"ChainingMode") return kNotSupported;
    const char16_t ecb[] = u"ChainingModeECB";
    // size must count the terminating zero: 15 characters plus the zero make 16 units, or 32
    // bytes; a size of 30 is rejected.
    if (size != sizeof ecb || std::memcmp(value, ecb, sizeof ecb) != 0) return kNotSupported;
    p->ecb = true;
    return kSuccess;
}

LONG WINAPI deriveKey(void* provider, unsigned char* password, ULONG passwordSize, unsigned char* salt,
                      ULONG saltSize, ULONGLONG iterations, unsigned char* derived, ULONG derivedSize, ULONG) {
    Provider* p = (Provider*)provider;
    // Only an HMAC provider may derive; its handle is checked but adds nothing to the computation.
    // The password and salt come straight from the arguments.
    if (!p || !p->hmac || iterations == 0) return kInvalidParameter;
    return PKCS5_PBKDF2_HMAC_SHA1((const char*)password, (int)passwordSize, salt, (int)saltSize, (int)iterations,
                                  (int)derivedSize, derived) == 1
               ? kSuccess
               : kInvalidParameter;
}

LONG WINAPI generateKey(void* provider, void** key, unsigned char* keyObject, ULONG keyObjectSize,
                        unsigned char* secret, ULONG secretSize, ULONG) {
    Provider* p = (Provider*)provider;
    // The key object must be left to the host, with a null buffer and size 0. The secret must be
    // an AES key length.
    if (!p || p->hmac || keyObject || keyObjectSize || !(secretSize == 16 || secretSize == 24 || secretSize == 32))
        return kInvalidParameter;
    // Without a chaining mode set the provider's default is CBC, which the
    // stub must not rely on.
    if (!p->ecb) return kNotSupported;
    *key = new Key{std::string((const char*)secret, secretSize)};
    return kSuccess;
}

// Encrypts whole 16-byte blocks with no padding, IV or flags. For example, inputSize 48 writes 48
// bytes, while 40 fails before any work. Each call uses a fresh cipher context, so nothing carries
// over between calls.
LONG WINAPI encrypt(void* key, unsigned char* input, ULONG inputSize, void* padding, unsigned char* iv, ULONG ivSize,
                    unsigned char* output, ULONG outputSize, ULONG* written, ULONG flags) {
    Key* k = (Key*)key;
    if (!k || padding || iv || ivSize || flags || inputSize % 16 || outputSize < inputSize) return kInvalidParameter;
    // Any size other than 16 or 24 falls through to AES-256, which is safe to assume because
    // generateKey admits only 16, 24 or 32.
    const EVP_CIPHER* cipher = k->bytes.size() == 16   ? EVP_aes_128_ecb()
                               : k->bytes.size() == 24 ? EVP_aes_192_ecb()
                                                       : EVP_aes_256_ecb();
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int n = 0;
    // Padding is switched off so the update emits exactly inputSize bytes and no final step is
    // needed. The && chain stops at the first step that fails.
    bool ok = EVP_EncryptInit_ex(context, cipher, nullptr, (const unsigned char*)k->bytes.data(), nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(context, 0) == 1 &&
              EVP_EncryptUpdate(context, output, &n, input, (int)inputSize) == 1;
    EVP_CIPHER_CTX_free(context);
    // written is set even on failure; n stays 0 unless the update ran.
    if (written) *written = (ULONG)n;
    return ok ? kSuccess : kInvalidParameter;
}

LONG WINAPI createHash(void* provider, void** hash, unsigned char* hashObject, ULONG hashObjectSize,
                       unsigned char* secret, ULONG secretSize, ULONG) {
    Provider* p = (Provider*)provider;
    // Like generateKey, this takes no caller-supplied object buffer.
    if (!p || !p->hmac || hashObject || hashObjectSize) return kInvalidParameter;
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    Hash* h = new Hash{EVP_MAC_CTX_new(mac)};
    EVP_MAC_free(mac);
    // The digest name is a writable array because the parameter constructor takes char*; the size
    // 0 lets OpenSSL measure the string itself.
    char digest[] = "SHA1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_END};
    // On failure the half-built Hash is freed here, and the caller's handle is left unwritten.
    if (!h->context || EVP_MAC_init(h->context, secret, secretSize, params) != 1) {
        EVP_MAC_CTX_free(h->context);
        delete h;
        return kInvalidParameter;
    }
    *hash = h;
    return kSuccess;
}

// May be called any number of times between createHash and finishHash, each call feeding more
// bytes into the running HMAC.
LONG WINAPI hashData(void* hash, unsigned char* input, ULONG inputSize, ULONG) {
    Hash* h = (Hash*)hash;
    return h && EVP_MAC_update(h->context, input, inputSize) == 1 ? kSuccess : kInvalidParameter;
}

LONG WINAPI finishHash(void* hash, unsigned char* output, ULONG outputSize, ULONG) {
    Hash* h = (Hash*)hash;
    size_t n = 0;
    // Only an output of exactly 20 bytes, the SHA-1 digest length, is accepted. The handle stays
    // allocated until destroyHash.
    if (!h || outputSize != 20) return kInvalidParameter;
    return EVP_MAC_final(h->context, output, &n, outputSize) == 1 && n == 20 ? kSuccess : kInvalidParameter;
}

LONG WINAPI destroyHash(void* hash) {
    Hash* h = (Hash*)hash;
    if (!h) return kInvalidParameter;
    EVP_MAC_CTX_free(h->context);
    delete h;
    return kSuccess;
}

LONG WINAPI destroyKey(void* key) {
    if (!key) return kInvalidParameter;
    delete (Key*)key;
    return kSuccess;
}

}  // namespace

namespace host::detail {

// Matches names exactly, including case, and returns null for any other name. There is no entry
// for closing a provider, consistent with providers living for the whole process.
FARPROC cngFunction(const char* name) {
    std::string wanted = name;
    if (wanted == "BCryptOpenAlgorithmProvider") return (FARPROC)openProvider;
    if (wanted == "BCryptSetProperty") return (FARPROC)setProperty;
    if (wanted == "BCryptDeriveKeyPBKDF2") return (FARPROC)deriveKey;
    if (wanted == "BCryptGenerateSymmetricKey") return (FARPROC)generateKey;
    if (wanted == "BCryptEncrypt") return (FARPROC)encrypt;
    if (wanted == "BCryptCreateHash") return (FARPROC)createHash;
    if (wanted == "BCryptHashData") return (FARPROC)hashData;
    if (wanted == "BCryptFinishHash") return (FARPROC)finishHash;
    if (wanted == "BCryptDestroyHash") return (FARPROC)destroyHash;
    if (wanted == "BCryptDestroyKey") return (FARPROC)destroyKey;
    return nullptr;
}

}  // namespace host::detail
