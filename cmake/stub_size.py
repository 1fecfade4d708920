"""Prints the stub's size, its sections and the largest contributors to
them, from the linker's map file. Called after every link of the stub."""
import os
import re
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
    print("  sections (as laid out by the linker):")
    for name, length in sections:
        if length:
            print("    %-8s %6d" % (name, length))
    totals = {}
    for _, _, length, path in inputs:
        totals[origin(path)] = totals.get(origin(path), 0) + length
    print("  by origin: " + ", ".join("%s %d" % (k, v) for k, v in sorted(totals.items(), key=lambda kv: -kv[1])))
    names = [i[1] for i in inputs]
    try:
        demangled = subprocess.run(["c++filt"], input="\n".join(n.split("$", 1)[-1] for n in names),
                                   capture_output=True, text=True).stdout.splitlines()
    except OSError:
        demangled = names
    if len(demangled) != len(names):
        demangled = names
    print("  largest contributors:")
    ranked = sorted(zip(inputs, demangled), key=lambda item: -item[0][2])[:12]
    for (section, raw, length, path), name in ranked:
        if "$" not in raw:
            name = "%s of %s" % (raw, os.path.basename(path).rstrip(")").split("(")[-1])
        print("    %6d  %-6s %-44s %s" % (length, section, name[:44], origin(path)))


if __name__ == "__main__":
    main()
