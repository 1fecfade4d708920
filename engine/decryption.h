// The traditional ZIP decryption.
#pragma once

#include "base/sfx_state.h"

void initKeys(const char* password);
void updateKeys(unsigned char c);
unsigned char decryptByte();
void decryptInPlace(unsigned char* bytes, unsigned n);
// Reads and tests the 12-byte encryption header of the current entry.
bool checkEncryptionHeader();
