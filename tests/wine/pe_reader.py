"""A small PE32 reader for the tests: headers, sections, data directories,
resources and the version resource, read independently of kestra-pack."""
import struct


class Image:
    def __init__(self, data):
        self.data = bytes(data)
        d = self.data
        self.nt = struct.unpack_from("<I", d, 60)[0]
        assert d[self.nt:self.nt + 4] == b"PE\0\0", "no PE signature"
        self.file_characteristics = struct.unpack_from("<H", d, self.nt + 22)[0]
        count = struct.unpack_from("<H", d, self.nt + 6)[0]
        optional = self.nt + 24
        self.section_alignment, self.file_alignment = struct.unpack_from("<II", d, optional + 32)
        self.size_of_image, self.size_of_headers = struct.unpack_from("<II", d, optional + 56)
        self.dll_characteristics = struct.unpack_from("<H", d, optional + 70)[0]
        directories = struct.unpack_from("<I", d, optional + 92)[0]
        self.directories = [struct.unpack_from("<II", d, optional + 96 + 8 * i) for i in range(min(directories, 16))]
        self.sections = []
        for i in range(count):
            at = optional + 224 + 40 * i
            name = d[at:at + 8].rstrip(b"\0").decode()
            vsize, va, rsize, raw = struct.unpack_from("<IIII", d, at + 8)
            flags = struct.unpack_from("<I", d, at + 36)[0]
            self.sections.append(dict(name=name, vsize=vsize, va=va, rsize=rsize, raw=raw, flags=flags))

    def offset(self, rva, length=0):
        for s in self.sections:
            if s["va"] <= rva and rva + length <= s["va"] + s["rsize"]:
                return rva - s["va"] + s["raw"]
        raise ValueError("rva %#x outside the sections" % rva)

    def layout_problems(self):
        """The rules Windows' loader holds a PE to."""
        problems = []
        address = -(-self.size_of_headers // self.section_alignment) * self.section_alignment
        for s in self.sections:
            if s["va"] != address:
                problems.append("%s at %#x, expected %#x" % (s["name"], s["va"], address))
            if s["rsize"] and (s["raw"] % self.file_alignment or s["raw"] + s["rsize"] > len(self.data)):
                problems.append("%s: raw data misplaced" % s["name"])
            size = s["vsize"] or s["rsize"]
            address = -(-(s["va"] + size) // self.section_alignment) * self.section_alignment
        if self.size_of_image != address:
            problems.append("SizeOfImage %#x, expected %#x" % (self.size_of_image, address))
        for i, (rva, size) in enumerate(self.directories):
            if i == 4 or (rva == 0 and size == 0):
                continue
            if not any(s["va"] <= rva and rva + size <= s["va"] + (s["vsize"] or s["rsize"]) for s in self.sections):
                problems.append("data directory %d outside the sections" % i)
        rva, size = self.directories[5]
        at, end = self.offset(rva, size), self.offset(rva, size) + size
        while at + 8 <= end:
            page, block = struct.unpack_from("<II", self.data, at)
            if block < 8 or page >= self.size_of_image:
                problems.append("a base relocation block is damaged")
                break
            at += block
        return problems

    def resources(self):
        """{(type, name, language): bytes}, numbers as ints, names as str."""
        rva, size = self.directories[2]
        root = self.offset(rva, size)
        d = self.data
        found = {}

        def name_of(field):
            if field & 0x80000000:
                at = root + (field & 0x7FFFFFFF)
                length = struct.unpack_from("<H", d, at)[0]
                return d[at + 2:at + 2 + 2 * length].decode("utf-16-le")
            return field

        def table(offset, path):
            named, numbered = struct.unpack_from("<HH", d, root + offset + 12)
            for i in range(named + numbered):
                field, target = struct.unpack_from("<II", d, root + offset + 16 + 8 * i)
                if target & 0x80000000:
                    table(target & 0x7FFFFFFF, path + [name_of(field)])
                else:
                    data_rva, data_size = struct.unpack_from("<II", d, root + target)
                    start = self.offset(data_rva, data_size)
                    found[tuple(path + [field])] = d[start:start + data_size]

        table(0, [])
        return found

    def resource(self, type_id, name=None):
        for (t, n, _), data in self.resources().items():
            if t == type_id and (name is None or n == name):
                return data
        return None


def version_info(data):
    """(fixed file version, fixed product version, {key: text}) of a version
    resource; versions as (a, b, c, d)."""

    def node(at):
        length, value_length, kind = struct.unpack_from("<HHH", data, at)
        end = at + length
        key_end = at + 6
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[at + 6:key_end].decode("utf-16-le")
        value_at = (key_end + 2 + 3) & ~3
        value_bytes = value_length * 2 if kind == 1 else value_length
        value = data[value_at:min(value_at + value_bytes, end)]
        children, p = [], (value_at + value_bytes + 3) & ~3
        while p < end:
            child = node(p)
            children.append(child)
            p = (p + struct.unpack_from("<H", data, p)[0] + 3) & ~3
        return key, kind, value, children

    key, _, fixed, children = node(0)
    assert key == "VS_VERSION_INFO" and struct.unpack_from("<I", fixed, 0)[0] == 0xFEEF04BD
    ms, ls, pms, pls = struct.unpack_from("<IIII", fixed, 8)
    split = lambda high, low: (high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF)
    strings = {}
    for k, _, _, tables in children:
        if k == "StringFileInfo":
            for _, _, _, values in tables:
                for name, _, value, _ in values:
                    strings[name] = value.decode("utf-16-le").rstrip("\0")
    return split(ms, ls), split(pms, pls), strings
