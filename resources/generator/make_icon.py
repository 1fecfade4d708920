#!/usr/bin/env python3
"""Draws the stub's icon and writes it as resources/kestra.ico.

A 32x32 icon in eight colours of the 16-colour Windows palette: a blue arrow going down into
a yellow box with a zipper. The .ico is committed; run this again only to
change the picture:

    python3 resources/generator/make_icon.py resources/kestra.ico
"""

import struct
import sys

SIZE = 32

# The eight colours the picture uses, from the standard 16-colour palette, as
# RGB. The image is 4 bits a pixel with an eight-entry colour table: the
# loader reads a table of biClrUsed entries, 32 bytes less than all sixteen.
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x80, 0x00), (0x00, 0x00, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0xFF, 0x00), (0x00, 0x00, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, OLIVE, NAVY, SILVER, GRAY, YELLOW, BLUE, WHITE = range(8)

def outline(shape):
    """The pixels of a shape that touch a pixel outside it."""
    edge = set()
    for x, y in shape:
        for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
            if (x + dx, y + dy) not in shape:
                edge.add((x, y))
    return edge


def draw():
    pixels = {}  # (x, y) from the top left -> palette index; absent = transparent

    box = {(x, y) for x in range(4, 28) for y in range(16, 31)}
    for x, y in box:
        pixels[(x, y)] = OLIVE if x >= 23 or y <= 18 else YELLOW
    for y in range(16, 31):  # the zipper
        pixels[(15, y)] = GRAY if y % 2 else SILVER
        pixels[(16, y)] = SILVER if y % 2 else GRAY
    for x, y in outline(box):
        pixels[(x, y)] = BLACK

    arrow = {(x, y) for x in range(13, 19) for y in range(1, 9)}
    for y in range(9, 17):
        arrow |= {(x, y) for x in range(y - 1, SIZE - y + 1)}
    for point in arrow:
        pixels[point] = BLUE
    for x, y in outline(arrow):
        pixels[(x, y)] = NAVY
    for y in range(2, 9):  # a highlight down the shaft
        pixels[(14, y)] = WHITE
    return pixels


def icon(pixels):
    xor_rows, and_rows = [], []
    for y in reversed(range(SIZE)):  # bitmaps are stored bottom-up
        nibbles = [pixels.get((x, y), BLACK) for x in range(SIZE)]
        xor_rows.append(bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, SIZE, 2)))
        mask = 0
        for x in range(SIZE):
            if (x, y) not in pixels:
                mask |= 1 << (SIZE - 1 - x)
        and_rows.append(struct.pack(">I", mask))
    image = (
        struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 4, 0, 0, 0, 0, len(PALETTE), 0)
        + b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in PALETTE)
        + b"".join(xor_rows)
        + b"".join(and_rows)
    )
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, len(PALETTE), 0, 1, 4, len(image), 6 + 16)
    return header + entry + image


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon.py <output .ico>")
    with open(sys.argv[1], "wb") as out:
        out.write(icon(draw()))


if __name__ == "__main__":
    main()
