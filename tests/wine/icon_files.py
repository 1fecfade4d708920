"""Icon files for the tests: bitmap images of any size and depth, PNG images
(random pixels, so that a 256x256 one is large), and the .ico around them."""
import os
import struct
import zlib


def bitmap(size, bits):
    palette = 4 * (1 << bits) if bits <= 8 else 0
    xor = (size * bits + 31) // 32 * 4 * size
    mask = (size + 31) // 32 * 4 * size
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bits, 0, 0, 0, 0, 0, 0)
    return header + os.urandom(palette + xor) + b"\0" * mask


def png(size):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    rows = b"".join(b"\0" + os.urandom(4 * size) for _ in range(size))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows, 1)) + chunk(b"IEND", b""))


def icon(images):
    """images: [(size, bits, data)]; the directory gives each size (0 for
    256) and depth."""
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, bits, data in images:
        head += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, bits, len(data), offset + len(body))
        body += data
    return head + body


def sample_images():
    """Every kind an icon file holds: 4-, 8- and 32-bit bitmaps and a
    PNG-compressed 256x256 image."""
    return [(16, 4, bitmap(16, 4)), (32, 8, bitmap(32, 8)), (48, 32, bitmap(48, 32)), (256, 32, png(256))]
