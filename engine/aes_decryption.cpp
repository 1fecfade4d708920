/*
 * Decrypts WinZip AES entries through CNG functions that are looked up in bcrypt.dll at run time,
 * with every handle, the counter and the key stream kept in sfx.aes. aesEntryOpens reads the salt
 * and verifier and hands them to aesStartEntry, which derives the keys and checks the verifier.
 * refillInput then passes each chunk through aesDecryptInPlace. After the data, aesEntryAuthentic
 * reads the stored code and aesCodeMatches compares it and ends the entry. aesEndEntry destroys
 * the key and hash and wipes the stream; aesStartEntry calls it first, so a previous entry's
 * handles are never overwritten while still open.
 */
#include "engine/aes_decryption.h"

#include "base/catalog.h"
#include "base/system_calls.h"
#include "base/text.h"
#include "engine/archive_input.h"
#include "engine/volumes.h"
#include "ui/message_boxes.h"

namespace {

typedef LONG(WINAPI* OpenProviderFn)(void** provider, const WCHAR* algorithm, const WCHAR* implementation,
                                     ULONG flags);
typedef LONG(WINAPI* SetPropertyFn)(void* object, const WCHAR* property, void* value, ULONG size, ULONG flags);
typedef LONG(WINAPI* DeriveKeyFn)(void* provider, unsigned char* password, ULONG passwordSize, unsigned char* salt,
                                  ULONG saltSize, ULONGLONG iterations, unsigned char* derived, ULONG derivedSize,
                                  ULONG flags);
typedef LONG(WINAPI* GenerateKeyFn)(void* provider, void** key, unsigned char* keyObject, ULONG keyObjectSize,
                                    unsigned char* secret, ULONG secretSize, ULONG flags);
typedef LONG(WINAPI* EncryptFn)(void* key, unsigned char* input, ULONG inputSize, void* padding, unsigned char* iv,
                                ULONG ivSize, unsigned char* output, ULONG outputSize, ULONG* written, ULONG flags);
typedef LONG(WINAPI* CreateHashFn)(void* provider, void** hash, unsigned char* hashObject, ULONG hashObjectSize,
                                   unsigned char* secret, ULONG secretSize, ULONG flags);
typedef LONG(WINAPI* HashDataFn)(void* hash, unsigned char* input, ULONG inputSize, ULONG flags);
typedef LONG(WINAPI* FinishHashFn)(void* hash, unsigned char* output, ULONG outputSize, ULONG flags);
typedef LONG(WINAPI* DestroyFn)(void* object);

// The functions in the order of kCngNames.
enum {
    CNG_OPEN_PROVIDER,
    CNG_SET_PROPERTY,
    CNG_DERIVE_KEY,
    CNG_GENERATE_KEY,
    CNG_ENCRYPT,
    CNG_CREATE_HASH,
    CNG_HASH_DATA,
    CNG_FINISH_HASH,
    CNG_DESTROY_HASH,
    CNG_DESTROY_KEY,
    CNG_FUNCTIONS,
};
// One string, the names one after another: smaller than a table of pointers
// to them, which would need a relocation each.
static_assert((unsigned)CNG_FUNCTIONS == (unsigned)AES_FUNCTIONS);
// Each name ends in its own NUL, in the order of the enum above; cngReady steps from one name to
// the next by skipping past each terminator, so a reordered name would bind the wrong function to
// an index.
const char kCngNames[] =
    "BCryptOpenAlgorithmProvider\0BCryptSetProperty\0BCryptDeriveKeyPBKDF2\0BCryptGenerateSymmetricKey\0"
    "BCryptEncrypt\0BCryptCreateHash\0BCryptHashData\0BCryptFinishHash\0BCryptDestroyHash\0BCryptDestroyKey\0";

const ULONG kHmacFlag = 0x8;  // BCRYPT_ALG_HANDLE_HMAC_FLAG
const ULONG kIterations = 1000;
enum : unsigned { SHA1_SIZE = 20 };

// The stored pointers are untyped; each call site casts through void* to the signature its index
// stands for.
#define CNG(index, type) ((type)(void*)sfx.aes.functions[index])

// Loads bcrypt.dll by its full path and finds every function, once per
// process; opens the two providers. False where any part is missing.
bool cngReady() {
    AesState& aes = sfx.aes;
    // aesProvider is set only as the last step, so a non-null value means the library, every
    // function and both providers are ready.
    if (aes.aesProvider) return true;
    if (!aes.library) {
        aes.library = loadSystemLibrary(WSTR("bcrypt.dll"));
        if (!aes.library) return false;
        const char* name = kCngNames;
        for (unsigned i = 0; i < CNG_FUNCTIONS; ++i) {
            aes.functions[i] = GetProcAddress(aes.library, name);
            if (!aes.functions[i]) return false;
            // The empty loop leaves name just past the NUL, at the start of the next name.
            while (*name++) {
            }
        }
    }
    // The SHA1 provider carries the HMAC flag so CreateHash accepts a secret key; PBKDF2 also uses
    // it as its HMAC. It stays open if the AES step below fails, so a later call retries only that
    // step.
    if (!aes.hmacProvider &&
        CNG(CNG_OPEN_PROVIDER, OpenProviderFn)(&aes.hmacProvider, WSTR("SHA1"), NULL, kHmacFlag) != 0) {
        aes.hmacProvider = NULL;
        return false;
    }
    void* provider = NULL;
    if (CNG(CNG_OPEN_PROVIDER, OpenProviderFn)(&provider, WSTR("AES"), NULL, 0) != 0) return false;
    // Counter mode is made from single blocks: CNG has no counter mode.
    static const WCHAR kEcb[] = WSTR("ChainingModeECB");
    if (CNG(CNG_SET_PROPERTY, SetPropertyFn)(provider, WSTR("ChainingMode"), (void*)kEcb, sizeof kEcb, 0) != 0)
        return false;  // the provider stays open until the process ends
    aes.aesProvider = provider;
    return true;
}

// The next AES_STREAM_SIZE bytes of key stream: the counter blocks
// encrypted as one ECB run.
void refillStream() {
    AesState& aes = sfx.aes;
    for (unsigned at = 0; at < AES_STREAM_SIZE; at += AES_BLOCK_SIZE) {
        // The counter is little-endian and starts at 1.
        for (unsigned i = 0; i < AES_BLOCK_SIZE && ++aes.counter[i] == 0; ++i) {
        }
        memcpy(aes.stream + at, aes.counter, AES_BLOCK_SIZE);
    }
    ULONG written = 0;
    // ECB encrypts each counter block on its own, in place, which gives the counter-mode key
    // stream for the whole buffer at once.
    CNG(CNG_ENCRYPT, EncryptFn)(aes.key, aes.stream, AES_STREAM_SIZE, NULL, NULL, 0, aes.stream, AES_STREAM_SIZE,
                                &written, 0);
    aes.streamUsed = 0;
}

// `count` bytes of the entry, on from the next volume where this one ends.
void readEntryBytes(unsigned char* bytes, unsigned count) {
    UINT got = _lread(sfx.archiveFile, bytes, count);
    // A short read is fatal on a single file; on a spanned set the rest comes from the following
    // volumes.
    if (got == (UINT)HFILE_ERROR || (got < count && !sfx.spanned)) readError(READ_ENCRYPTION_HEADER);
    if (got < count) readOnVolumes(bytes + got, count - got);
}

}  // namespace

bool aesEntryOpens() {
    if (!sfx.password) return false;
    unsigned char head[AES_SALT_MAX + AES_VERIFIER_SIZE];
    unsigned size = aesSaltSize(sfx.aes.strength) + AES_VERIFIER_SIZE;
    readEntryBytes(head, size);
    // The entry refused data shorter than these and the code before here.
    sfx.entry.compressedSize -= size + AES_CODE_SIZE;
    AesStart start = aesStartEntry(sfx.aes.strength, sfx.passwordUtf8, head);
    if (start == AES_UNAVAILABLE) showFatal(CatalogText(TEXT_AES_NEEDS_NEWER_WINDOWS));
    return start == AES_READY;
}

bool aesEntryAuthentic() {
    unsigned char code[AES_CODE_SIZE];
    readEntryBytes(code, AES_CODE_SIZE);
    return aesCodeMatches(code);
}

AesStart aesStartEntry(unsigned strength, const char* password, const unsigned char* saltAndVerifier) {
    if (!cngReady()) return AES_UNAVAILABLE;
    AesState& aes = sfx.aes;
    aesEndEntry();
    unsigned keySize = aesKeySize(strength);
    unsigned saltSize = aesSaltSize(strength);
    // The encryption key, the authentication key, then the verifier.
    unsigned char derived[2 * AES_KEY_MAX + AES_VERIFIER_SIZE];
    ULONG length = 0;
    while (password[length]) ++length;
    AesStart result = AES_WRONG_PASSWORD;
    // The derived bytes are laid out as the encryption key, then the HMAC key, then the verifier.
    // A failure to derive counts as unavailable, not as a wrong password.
    if (CNG(CNG_DERIVE_KEY, DeriveKeyFn)(aes.hmacProvider, (unsigned char*)password, length,
                                         (unsigned char*)saltAndVerifier, saltSize, kIterations, derived,
                                         2 * keySize + AES_VERIFIER_SIZE, 0) != 0) {
        result = AES_UNAVAILABLE;
    } else if (derived[2 * keySize] == saltAndVerifier[saltSize] &&
               derived[2 * keySize + 1] == saltAndVerifier[saltSize + 1]) {
        // Past the verifier the password is right, so a failure to make the key or the hash is
        // reported as unavailable.
        result = AES_UNAVAILABLE;
        if (CNG(CNG_GENERATE_KEY, GenerateKeyFn)(aes.aesProvider, &aes.key, NULL, 0, derived, keySize, 0) == 0 &&
            CNG(CNG_CREATE_HASH, CreateHashFn)(aes.hmacProvider, &aes.mac, NULL, 0, derived + keySize, keySize,
                                               0) == 0)
            result = AES_READY;
    }
    // The derived keys are wiped on every outcome.
    wipeBytes(derived, sizeof derived);
    memset(aes.counter, 0, AES_BLOCK_SIZE);
    // A full streamUsed forces a refill on the first byte, so decryption starts with counter block
    // 1.
    aes.streamUsed = AES_STREAM_SIZE;
    // Drops a key made before a failed hash creation.
    if (result != AES_READY) aesEndEntry();
    return result;
}

void aesDecryptInPlace(unsigned char* bytes, unsigned n) {
    AesState& aes = sfx.aes;
    // The code covers the encrypted bytes, so they are hashed before being decrypted in place.
    CNG(CNG_HASH_DATA, HashDataFn)(aes.mac, bytes, n, 0);
    for (unsigned i = 0; i < n; ++i) {
        // The stream position carries over between calls, so chunks that do not end on a block
        // boundary still continue the same key stream.
        if (aes.streamUsed == AES_STREAM_SIZE) refillStream();
        bytes[i] ^= aes.stream[aes.streamUsed++];
    }
}

bool aesCodeMatches(const unsigned char* code) {
    unsigned char full[SHA1_SIZE];
    // A FinishHash failure counts as a mismatch. Only the first AES_CODE_SIZE bytes of the SHA-1
    // HMAC are compared.
    bool matches = CNG(CNG_FINISH_HASH, FinishHashFn)(sfx.aes.mac, full, SHA1_SIZE, 0) == 0;
    for (unsigned i = 0; i < AES_CODE_SIZE; ++i) matches = matches && full[i] == code[i];
    // The hash cannot be finished twice, so the entry ends whether or not the code matched.
    aesEndEntry();
    return matches;
}

void aesEndEntry() {
    AesState& aes = sfx.aes;
    if (aes.mac) CNG(CNG_DESTROY_HASH, DestroyFn)(aes.mac);
    if (aes.key) CNG(CNG_DESTROY_KEY, DestroyFn)(aes.key);
    // The handles are nulled so that a second aesEndEntry call destroys nothing twice.
    aes.mac = NULL;
    aes.key = NULL;
    wipeBytes(aes.stream, AES_STREAM_SIZE);
}
