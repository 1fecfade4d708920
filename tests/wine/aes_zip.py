"""WinZip AES archives written here, apart from the packager: an independent
maker of AE-1 and AE-2 entries (PBKDF2-HMAC-SHA1, AES in counter mode with
a little-endian counter, HMAC-SHA1), with the cryptography of the Python
`cryptography` package."""
import os
import struct
import time
import zlib

from cryptography.hazmat.primitives import hashes, hmac
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

KEY_SIZES = {1: 16, 2: 24, 3: 32}


def encrypt(password, data, strength, salt=None):
    """Salt, verifier, encrypted data and the 10-byte code of one entry."""
    key_size = KEY_SIZES[strength]
    salt = salt or os.urandom(key_size // 2)
    derived = PBKDF2HMAC(hashes.SHA1(), 2 * key_size + 2, salt, 1000).derive(password)
    enc, auth, verifier = derived[:key_size], derived[key_size:2 * key_size], derived[2 * key_size:]
    ecb = Cipher(algorithms.AES(enc), modes.ECB()).encryptor()
    blocks = (len(data) + 15) // 16
    stream = ecb.update(b"".join((n + 1).to_bytes(16, "little") for n in range(blocks))) + ecb.finalize()
    cipher = bytes(a ^ b for a, b in zip(data, stream))
    mac = hmac.HMAC(auth, hashes.SHA1())
    mac.update(cipher)
    return salt + verifier + cipher + mac.finalize()[:10]


def write_zip(path, entries, password, strength=3, vendor=1, when=(2024, 5, 6, 7, 8, 10)):
    """An archive of (name, bytes, encrypted) entries, deflated inside; the
    encrypted ones as AES of `strength` and `vendor` (1: AE-1, 2: AE-2)."""
    dos_time = when[3] << 11 | when[4] << 5 | when[5] // 2
    dos_date = (when[0] - 1980) << 9 | when[1] << 5 | when[2]
    out, central = bytearray(), bytearray()
    for name, data, encrypted in entries:
        raw = name.encode("utf-8")
        packer = zlib.compressobj(9, zlib.DEFLATED, -15)
        packed = packer.compress(data) + packer.flush()
        method = 8
        crc = zlib.crc32(data)
        flags = 0x800
        extra = b""
        if encrypted:
            extra = struct.pack("<HHHBBBH", 0x9901, 7, vendor, ord("A"), ord("E"), strength, method)
            packed = encrypt(password, packed, strength)
            method, flags = 99, flags | 1
            if vendor == 2:
                crc = 0
        offset = len(out)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 51, flags, method, dos_time, dos_date, crc, len(packed),
                           len(data), len(raw), len(extra)) + raw + extra + packed
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 51, 51, flags, method, dos_time, dos_date, crc,
                               len(packed), len(data), len(raw), len(extra), 0, 0, 0, 0, offset) + raw + extra
    out += central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central),
                                 len(out), 0)
    with open(path, "wb") as f:
        f.write(out)
