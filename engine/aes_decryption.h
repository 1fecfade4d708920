// AES entries as WinZip defined them: keys from the password with
// PBKDF2-HMAC-SHA1, AES in counter mode with a little-endian counter, and an
// HMAC-SHA1 code over the encrypted bytes. Every cryptographic step is
// Windows' own (CNG in bcrypt.dll, found at run time); nothing here is a
// cipher or a hash.
#pragma once

#include "base/sfx_state.h"

enum AesStart {
    AES_READY,
    AES_WRONG_PASSWORD,
    AES_UNAVAILABLE,  // this Windows has no CNG with PBKDF2 (before Windows 7)
};

// Makes the keys of an entry of `strength` (1 to 3: AES-128, -192, -256)
// from `password` (UTF-8) and the salt and verifier that open its data
// (aesSaltSize(strength) + AES_VERIFIER_SIZE bytes). AES_READY: the
// verifier matched and the entry can be decrypted.
AesStart aesStartEntry(unsigned strength, const char* password, const unsigned char* saltAndVerifier);
// Decrypts the next n bytes of the entry's data in place, counting them into
// the authentication code first.
void aesDecryptInPlace(unsigned char* bytes, unsigned n);
// True when `code` (AES_CODE_SIZE bytes, as stored after the data) is the
// code of all the bytes decrypted since aesStartEntry. Ends the entry.
bool aesCodeMatches(const unsigned char* code);
// Drops the entry's keys (at the end of an entry, or of a run cut short).
void aesEndEntry();

// The entry-level steps, over the archive file. aesEntryOpens reads the salt
// and verifier of the current entry (whose aesStrength is set), leaves in
// compressedSize only the encrypted bytes, and makes the keys from the
// typed password; false for a wrong or missing password. A Windows without
// CNG ends the run with its text.
bool aesEntryOpens();
// Reads the code after the entry's data; true when it matches.
bool aesEntryAuthentic();
