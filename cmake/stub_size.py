"""Prints the stub's size, its sections and the largest contributors to
them, from the linker's map file. Called after every link of the stub."""
import os
import re
import struct
import subprocess
import sys

ORIGINS = [("zlib", "libz.a"), ("libgcc", "libgcc.a"), ("imports", "/libkernel32.a"), ("imports", "/libuser32.a"),
           ("imports", "/libgdi32.a"), ("imports", "/libshell32.a"), ("imports", "/libadvapi32.a"),
           ("imports", "/libmsvcrt.a"), ("resources", ".res"), ("linker", "*")]


def origin(path):
    for name, mark in ORIGINS:
        if mark in path:
            return name
    return "the stub's code" if path else "linker"


def file_sections(exe):
    """The PE headers and each section as (name, content size, bytes in the file)."""
    image = open(exe, "rb").read()
    nt = struct.unpack_from("<I", image, 60)[0]
    count = struct.unpack_from("<H", image, nt + 6)[0]
    optional_size = struct.unpack_from("<H", image, nt + 20)[0]
    headers = struct.unpack_from("<I", image, nt + 24 + 60)[0]
    table = nt + 24 + optional_size
    rows = [("headers", table + 40 * count, headers)]
    for i in range(count):
        entry = table + 40 * i
        name = image[entry:entry + 8].rstrip(b"\0").decode(errors="replace")
        virtual_size, _, raw_size = struct.unpack_from("<III", image, entry + 8)
        rows.append((name, virtual_size, raw_size))
    return rows


def relocation_count(exe):
    """How many addresses the loader adjusts when it moves the image."""
    image = open(exe, "rb").read()
    nt = struct.unpack_from("<I", image, 60)[0]
    count = struct.unpack_from("<H", image, nt + 6)[0]
    table = nt + 24 + struct.unpack_from("<H", image, nt + 20)[0]
    for i in range(count):
        entry = table + 40 * i
        if image[entry:entry + 8].rstrip(b"\0") == b".reloc":
            virtual_size, _, _, raw = struct.unpack_from("<IIII", image, entry + 8)
            at, end, total = raw, raw + virtual_size, 0
            while at + 8 <= end:
                block = struct.unpack_from("<I", image, at + 4)[0]
                if block < 8:
                    break
                total += sum(1 for k in range(at + 8, at + block, 2) if struct.unpack_from("<H", image, k)[0] >> 12)
                at += block
            return total
    return 0


RESOURCE_TYPES = {3: "icon image", 14: "group icon", 16: "version", 24: "manifest"}


def resources(exe):
    """Each resource as (type, name, bytes), and the bytes the directory
    itself takes (tables, entries, names, alignment)."""
    image = open(exe, "rb").read()
    nt = struct.unpack_from("<I", image, 60)[0]
    count = struct.unpack_from("<H", image, nt + 6)[0]
    table = nt + 24 + struct.unpack_from("<H", image, nt + 20)[0]
    rva, size = struct.unpack_from("<II", image, nt + 24 + 96 + 8 * 2)
    root = None
    for i in range(count):
        virtual_size, va, _, raw = struct.unpack_from("<IIII", image, table + 40 * i + 8)
        if va <= rva < va + virtual_size:
            root = raw + rva - va
    found = []
    if root is None or not size:
        return found, 0

    def walk(offset, path):
        named, numbered = struct.unpack_from("<HH", image, root + offset + 12)
        for k in range(named + numbered):
            name, target = struct.unpack_from("<II", image, root + offset + 16 + 8 * k)
            if target & 0x80000000:
                walk(target & 0x7FFFFFFF, path + [name])
            else:
                found.append((path[0], path[1], struct.unpack_from("<I", image, root + target + 4)[0]))

    walk(0, [])
    return found, size - sum(length for _, _, length in found)


# A function definition in the stub's sources: it starts in the first column
# with its return type and ends its line with the opening brace.
DEFINITION = re.compile(r"^(?:\[\[\w+\]\] )?(?:[A-Za-z_][\w:<>*& ]*[\s*&])?(\w+)\([^;]*\)\s*(?:const\s*)?\{\s*$", re.M)


def code_by_source(functions):
    """The stub's code per source file: each function's bytes go to the file
    that defines it (under LTO the linker sees one object; what a file's
    functions inline, it pays for). functions: [(demangled name, bytes)]."""
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    owner = {}
    for folder in ("startup", "engine", "ui", "format", "platform/win32"):
        for name in sorted(os.listdir(os.path.join(root, folder))):
            if name.endswith((".cpp", ".h")):
                text = open(os.path.join(root, folder, name), errors="replace").read()
                for m in DEFINITION.finditer(text):
                    owner.setdefault(m.group(1), folder + "/" + name)
    totals = {}
    for name, length in functions:
        name = name.replace("(anonymous namespace)::", "")
        base = re.sub(r"<[^<>]*>", "", re.sub(r"\(.*", "", name)).split()[-1] if name.strip() else name
        base = base.split("::")[-1].split(".")[0].split("@")[0].lstrip("_")
        source = owner.get(base, "other")
        totals[source] = totals.get(source, 0) + length
    return sorted(totals.items(), key=lambda kv: -kv[1])


def main():
    exe, map_file = sys.argv[1], sys.argv[2]
    lines = open(map_file, errors="replace").read().split("Linker script and memory map", 1)[-1].splitlines()
    sections, inputs = [], []
    output = None
    pending = None
    for line in lines:
        m = re.match(r"^(\.\w+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)", line)
        if m:
            output = m.group(1)
            sections.append((output, int(m.group(3), 16)))
            continue
        m = re.match(r"^ (\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)", line)
        if m:
            inputs.append((output, m.group(1), int(m.group(3), 16), m.group(4)))
            pending = None
            continue
        m = re.match(r"^ (\S+)$", line)
        if m:
            pending = m.group(1)
            continue
        m = re.match(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)", line)
        if m and pending:
            inputs.append((output, pending, int(m.group(2), 16), m.group(3)))
        pending = None
    inputs = [i for i in inputs if i[2] > 0 and i[0] in (".text", ".data", ".idata", ".rsrc")]

    size = os.path.getsize(exe)
    print("Stub size: %d bytes (%s)" % (size, exe))
    print("  sections: content, bytes in the file (content padded to the file alignment)")
    for name, content, raw in file_sections(exe):
        print("    %-8s %6d %6d%s" % (name, content, raw, "  (no file bytes)" if not raw else ""))
    totals = {}
    for _, raw, length, path in inputs:
        name = origin(path)
        if name == "the stub's code" and raw.startswith((".rdata", ".rodata")):
            name = "the stub's read-only data"
        elif name == "the stub's code" and raw.startswith(".data"):
            name = "the header record"
        totals[name] = totals.get(name, 0) + length
    print("  by origin: " + ", ".join("%s %d" % (k, v) for k, v in sorted(totals.items(), key=lambda kv: -kv[1])))
    print("  base relocations: %d" % relocation_count(exe))
    listed, directory = resources(exe)
    print("  resources: " + ", ".join("%s %s %d" % (RESOURCE_TYPES.get(t, "type %s" % t), n, length)
                                      for t, n, length in listed) + ", directory and alignment %d" % directory)
    names = [i[1] for i in inputs]
    try:
        demangled = subprocess.run(["c++filt"], input="\n".join(n.split("$", 1)[-1] for n in names),
                                   capture_output=True, text=True).stdout.splitlines()
    except OSError:
        demangled = names
    if len(demangled) != len(names):
        demangled = names
    functions = [(name, i[2]) for i, name in zip(inputs, demangled)
                 if origin(i[3]) == "the stub's code" and i[1].startswith(".text$")]
    print("  the stub's code by source file (run-and-clean-up: ui/temp_run.cpp, engine/temp_folder.cpp;"
          " unattended runs: startup/command_line.cpp, ui/run_log.cpp):")
    ranked = code_by_source(functions)
    for k in range(0, len(ranked), 4):
        print("    " + "  ".join("%-28s %5d" % item for item in ranked[k:k + 4]))
    print("  largest contributors:")
    ranked = sorted(zip(inputs, demangled), key=lambda item: -item[0][2])[:12]
    for (section, raw, length, path), name in ranked:
        if "$" not in raw:
            name = "%s of %s" % (raw, os.path.basename(path).rstrip(")").split("(")[-1])
        print("    %6d  %-6s %-44s %s" % (length, section, name[:44], origin(path)))


if __name__ == "__main__":
    main()
