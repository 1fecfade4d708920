"""Stored ZIP archives of many GiB that take almost no disk: an entry of
zeros is a hole in the file. Entries are stored (method 0); sizes or offsets
that do not fit 32 bits get the ZIP64 extra field, and the archive the ZIP64
end record and its locator, as Info-ZIP zip writes them."""
import struct
import zlib

ZIP64_LIMIT = 0xFFFFFFFF
# 1980-01-01 00:00, the earliest DOS time.
DOS_TIME, DOS_DATE = 0, (1 << 5) | 1


def _gf2_times(matrix, vector):
    total, i = 0, 0
    while vector:
        if vector & 1:
            total ^= matrix[i]
        vector >>= 1
        i += 1
    return total


def _gf2_square(matrix):
    return [_gf2_times(matrix, column) for column in matrix]


def crc32_of_zeros(count):
    """zlib.crc32 of `count` zero bytes, without making them: the register's
    step over one zero bit is linear, so count bytes are a matrix power."""
    # One zero bit: shift right, with the polynomial where the low bit was set.
    one_bit = [0xEDB88320] + [1 << (i - 1) for i in range(1, 32)]
    step = _gf2_square(_gf2_square(_gf2_square(one_bit)))  # one zero byte
    register = 0xFFFFFFFF
    while count:
        if count & 1:
            register = _gf2_times(step, register)
        count >>= 1
        if count:
            step = _gf2_square(step)
    return register ^ 0xFFFFFFFF


def write_zip(path, entries):
    """entries: (name, size, data) in order; data None means `size` zero
    bytes, left as a hole. Returns each entry's local header offset."""
    central, offsets = [], []
    with open(path, "wb") as f:
        for name, size, data in entries:
            raw = name.encode()
            crc = crc32_of_zeros(size) if data is None else zlib.crc32(data)
            offset = f.tell()
            offsets.append(offset)
            big = size >= ZIP64_LIMIT
            extra = struct.pack("<HHQQ", 1, 16, size, size) if big else b""
            shown = ZIP64_LIMIT if big else size
            f.write(struct.pack("<IHHHHHIIIHH", 0x04034B50, 45 if big else 10, 0, 0, DOS_TIME, DOS_DATE, crc,
                                shown, shown, len(raw), len(extra)) + raw + extra)
            if data is None:
                f.seek(size, 1)
            else:
                f.write(data)
            central.append((raw, size, crc, offset))
        start = f.tell()
        for raw, size, crc, offset in central:
            wide = [v for v in (size, size) if v >= ZIP64_LIMIT] + ([offset] if offset >= ZIP64_LIMIT else [])
            extra = struct.pack("<HH", 1, 8 * len(wide)) + b"".join(struct.pack("<Q", v) for v in wide) if wide else b""
            f.write(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45 if wide else 10, 45 if wide else 10, 0, 0,
                                DOS_TIME, DOS_DATE, crc, min(size, ZIP64_LIMIT), min(size, ZIP64_LIMIT), len(raw),
                                len(extra), 0, 0, 0, 0, min(offset, ZIP64_LIMIT)) + raw + extra)
        end = f.tell()
        count, length = len(central), end - start
        if start >= ZIP64_LIMIT:
            f.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, length, start))
            f.write(struct.pack("<IIQI", 0x07064B50, 0, end, 1))
        f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, length, min(start, ZIP64_LIMIT), 0))
        f.truncate()
    return offsets
