"""Loads packages of growing size under Wine, to find the largest package
the stub starts with: `python3 bench/largest_package.py [MiB ...]`.

Each package is the real stub, its configuration texts and an archive of
one stored entry of zeros, written sparse (it costs no disk space and takes
seconds to write); the stub is started with "-info", which loads the whole
image, reads the header and the configuration block, and seeks to the end
record. A size passes when the info text is shown and the exit code is 0.

Needs the win32 build (KESTRA_STUB) and the host build's kestra-pack
(KESTRA_PACK), as the Wine tests do.
"""
import os
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "wine"))
import wine_harness as wh  # noqa: E402

MIB = 1 << 20
INFO = "largest package probe"


def align(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def zeros_crc(length):
    chunk = bytes(MIB)
    crc = 0
    while length >= MIB:
        crc = zlib.crc32(chunk, crc)
        length -= MIB
    return zlib.crc32(bytes(length), crc)


def grow(small, out, data_size):
    """Writes `out`: the package `small` with its archive replaced by one
    stored entry of `data_size` zero bytes; returns the package's size."""
    d = bytearray(open(small, "rb").read())
    h = d.index(b"QRB\x01sfx\x02")
    archive_offset = struct.unpack_from("<I", d, h + 12)[0]
    nt = struct.unpack_from("<I", d, 60)[0]
    sections = struct.unpack_from("<H", d, nt + 6)[0]
    opt = nt + 24
    section_alignment, file_alignment = struct.unpack_from("<II", d, opt + 32)
    last = nt + 248 + (sections - 1) * 40
    address = struct.unpack_from("<I", d, last + 12)[0]
    raw_pointer = struct.unpack_from("<I", d, last + 20)[0]

    name = b"zeros.bin"
    crc = zeros_crc(data_size)
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 0, 0, 0x21, crc, data_size, data_size, len(name), 0) + name
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 10, 0, 0, 0, 0x21, crc, data_size, data_size,
                          len(name), 0, 0, 0, 0, 0, archive_offset) + name
    central_offset = archive_offset + len(local) + data_size
    end_offset = central_offset + len(central)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), central_offset, 0)
    size = align(end_offset + len(end), file_alignment)

    raw_size = size - raw_pointer
    struct.pack_into("<II", d, last + 8, raw_size, address)
    struct.pack_into("<I", d, last + 16, raw_size)
    struct.pack_into("<I", d, opt + 56, align(address + raw_size, section_alignment))
    struct.pack_into("<II", d, h + 20, end_offset, data_size)
    with open(out, "wb") as f:
        f.write(d[:archive_offset])
        f.write(local)
        f.seek(central_offset)
        f.write(central + end)
        f.truncate(size)
    return size


def main():
    sizes = [int(a) for a in sys.argv[1:]] or [256, 1024, 1536, 1792, 2047]
    work = tempfile.mkdtemp(prefix="kestra-largest-")
    tree = os.path.join(work, "tree")
    os.makedirs(tree)
    with open(os.path.join(tree, "a.txt"), "w") as f:
        f.write("a")
    small = os.path.join(work, "small.exe")
    wh.pack(small, "--from", tree, "--stub-crc", "none", "--info", INFO)
    ok, why = wh.can_run_32bit_windows_programs()
    if not ok:
        sys.exit("Wine cannot run 32-bit programs here: " + why)
    try:
        for mib in sizes:
            exe = os.path.join(work, "p%d.exe" % mib)
            size = grow(small, exe, mib * MIB - 4096)
            start = time.time()
            try:
                run = wh.run(exe, ["-info"], timeout=600)
                result = "shows its info text" if run.boxes == [INFO] and run.code == 0 else \
                    "exit code %s, boxes %r" % (run.code, run.boxes)
            except wh.NeverRan as error:
                result = "does not start: " + str(error).splitlines()[0]
            print("%5d MiB (%d bytes): %s (%.0f s)" % (mib, size, result, time.time() - start), flush=True)
            os.remove(exe)
    finally:
        wh.stop()
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
