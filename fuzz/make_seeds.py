#!/usr/bin/env python3
"""Makes the seed corpora of the fuzz targets.

usage: make_seeds.py PACK STUB STUB_CORPUS PACK_CORPUS [SPAN_CORPUS]

Archives of one small tree are written by Info-ZIP zip, 7-Zip and Python's
zipfile (deflated, stored and, where the tool can, encrypted with the
password "secret") and by `kestra-pack --from`; each becomes packages with a
few option sets. The stub target gets the packages, the packager target the
archives and the packages. The spanned-set target gets sets of 2 to 4 disks
made with `kestra-pack --span` (with and without --span-exe), each laid out as
fuzz/span_fuzz.cpp reads its input. The regression inputs in
tests/fixtures/fuzz are added to the stub and packager corpora, those in
tests/fixtures/span_fuzz to the spanned-set corpus. A tool that is missing is
left out with a note.
"""
import os
import random
import struct
import shutil
import subprocess
import sys
import tempfile
import zipfile

PASSWORD = "secret"


def make_tree(root):
    rnd = random.Random(14)
    os.makedirs(os.path.join(root, "docs", "deep"))
    os.makedirs(os.path.join(root, "empty"))
    with open(os.path.join(root, "readme.txt"), "w") as f:
        f.write("Kestra fuzz seed\n" * 40)
    with open(os.path.join(root, "docs", "deep", "table.csv"), "w") as f:
        for i in range(300):
            f.write("%d,%d,%s\n" % (i, i * i, "x" * (i % 17)))
    with open(os.path.join(root, "docs", "noise.bin"), "wb") as f:
        f.write(bytes(rnd.randrange(256) for _ in range(700)))
    open(os.path.join(root, "docs", "zero.txt"), "wb").close()


def run(args, cwd=None):
    try:
        subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return True
    except (OSError, subprocess.CalledProcessError):
        print("make_seeds: left out (%s failed or is missing)" % args[0], file=sys.stderr)
        return False


def tree_items(tree):
    """(path, name in the archive, is a folder) for a tree, folders first, in name order."""
    for folder, dirs, files in os.walk(tree):
        dirs.sort()
        rel = os.path.relpath(folder, tree)
        if rel != ".":
            yield folder, rel + "/", True
        for name in sorted(files):
            yield os.path.join(folder, name), os.path.normpath(os.path.join(rel, name)), False


def python_zip(path, tree, method):
    with zipfile.ZipFile(path, "w", compression=method) as z:
        for source, name, _ in tree_items(tree):
            z.write(source, name)


def span_seed(set_folder, exe_volumes, auto):
    """The files of a set made by kestra-pack --span, in span_fuzz's layout."""
    disks = sorted((d for d in os.listdir(set_folder) if d.startswith("disk")), key=lambda d: int(d[4:]))
    files = [os.path.join(set_folder, disks[0], "SETUP.EXE")]
    for d in (disks[1:] if exe_volumes else disks):
        files.append(os.path.join(set_folder, d, "SETUP.EXE" if exe_volumes else "SETUP.ZIP"))
    blobs = [open(f, "rb").read() for f in files]
    head = bytes([int(exe_volumes) | (len(disks) - 2) << 1 | (8 if auto else 0)])
    return head + b"".join(struct.pack("<I", len(b)) for b in blobs[:-1]) + b"".join(blobs)


def make_span_seeds(pack, stub, archives, work, corpus):
    count = 0
    for name in ("python.zip", "infozip-secret.zip", "7z-stored.zip"):
        if name not in archives:
            continue
        size = os.path.getsize(archives[name])
        for exe_volumes in (False, True):
            for parts in (2, 3, 4):
                set_folder = os.path.join(work, "set-%s-%d-%d" % (name[:-4], exe_volumes, parts))
                # Capacities a little above the package's stub part plus a
                # share of the archive give about `parts` disks.
                capacity = 1536 + size // parts + 600
                extra = ["--span-exe"] if exe_volumes else []
                if not run([pack, "build", "--stub", stub, "-o", os.path.join(set_folder, "SETUP.EXE"),
                            "--zip", archives[name], "--span", str(capacity), "--stub-crc", "none",
                            "--folder", "Z:\\out", "--overwrite"] + extra):
                    continue
                disks = [d for d in os.listdir(set_folder) if d.startswith("disk")]
                if not 2 <= len(disks) <= 4:
                    continue
                for auto in (False, True):
                    out = os.path.join(corpus, "%s-%s-%d-%s.set" % (name[:-4], "exe" if exe_volumes else "zip",
                                                                 len(disks), "auto" if auto else "dialog"))
                    with open(out, "wb") as f:
                        f.write(span_seed(set_folder, exe_volumes, auto))
                    count += 1
    return count


def python_zip64(path, tree):
    """ZIP64 end records and fields for every entry, although the values are small."""
    limits = (zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT)
    zipfile.ZIP64_LIMIT = zipfile.ZIP_FILECOUNT_LIMIT = 0
    try:
        with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED) as z:
            for source, name, is_folder in tree_items(tree):
                if is_folder:
                    z.write(source, name)
                    continue
                with open(source, "rb") as f, z.open(name, "w", force_zip64=True) as out:
                    out.write(f.read())
    finally:
        zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = limits


def main():
    pack, stub, stub_corpus, pack_corpus = sys.argv[1:5]
    span_corpus = sys.argv[5] if len(sys.argv) > 5 else None
    os.makedirs(stub_corpus, exist_ok=True)
    os.makedirs(pack_corpus, exist_ok=True)
    work = tempfile.mkdtemp(prefix="kestra-seeds-")
    try:
        tree = os.path.join(work, "tree")
        make_tree(tree)
        archives = {}

        def add(name, ok):
            if ok and os.path.exists(os.path.join(work, name)):
                archives[name] = os.path.join(work, name)

        add("infozip.zip", run(["zip", "-qr", "-X", "../infozip.zip", "."], cwd=tree))
        add("infozip-stored.zip", run(["zip", "-qr0", "-X", "../infozip-stored.zip", "."], cwd=tree))
        add("infozip-secret.zip", run(["zip", "-qr", "-X", "-P", PASSWORD, "../infozip-secret.zip", "."], cwd=tree))
        add("7z.zip", run(["7z", "a", "-tzip", "../7z.zip", "."], cwd=tree))
        add("7z-stored.zip", run(["7z", "a", "-tzip", "-mx=0", "../7z-stored.zip", "."], cwd=tree))
        add("7z-secret.zip",
            run(["7z", "a", "-tzip", "-mem=ZipCrypto", "-p" + PASSWORD, "../7z-secret.zip", "."], cwd=tree))
        python_zip(os.path.join(work, "python.zip"), tree, zipfile.ZIP_DEFLATED)
        python_zip(os.path.join(work, "python-stored.zip"), tree, zipfile.ZIP_STORED)
        archives["python.zip"] = os.path.join(work, "python.zip")
        archives["python-stored.zip"] = os.path.join(work, "python-stored.zip")
        # Archives that --zip makes plain: ZIP64 records with small values,
        # and bytes in front of and after an archive.
        python_zip64(os.path.join(work, "python-zip64.zip"), tree)
        archives["python-zip64.zip"] = os.path.join(work, "python-zip64.zip")
        with open(archives["python.zip"], "rb") as f:
            wrapped = b"#!/bin/sh\nexit 0\n" + f.read() + b"trailing bytes\n"
        with open(os.path.join(work, "wrapped.zip"), "wb") as f:
            f.write(wrapped)
        archives["wrapped.zip"] = os.path.join(work, "wrapped.zip")

        option_sets = {
            "plain": [],
            "nocrc": ["--stub-crc", "none"],
            "auto": ["--auto", "--overwrite", "--folder", "Z:\\out"],
            "asks": ["--stub-crc", "none", "--start-message", "Go on?", "--start-asks", "yes-no",
                     "--caption", "Seed", "--run", "readme.txt", "--setup-title"],
        }
        count = 0
        for name, path in sorted(archives.items()):
            shutil.copy(path, os.path.join(pack_corpus, name))
            for label, options in option_sets.items():
                out = os.path.join(stub_corpus, "%s-%s.exe" % (name[:-4], label))
                if run([pack, "build", "--stub", stub, "-o", out, "--zip", path] + options):
                    shutil.copy(out, pack_corpus)
                    count += 1
        for label, extra in (("from", []), ("from-secret", ["--password", PASSWORD])):
            out = os.path.join(stub_corpus, "kestra-%s.exe" % label)
            if run([pack, "build", "--stub", stub, "-o", out, "--from", tree, "--stub-crc", "none"] + extra):
                shutil.copy(out, pack_corpus)
                count += 1

        sets = 0
        if span_corpus:
            os.makedirs(span_corpus, exist_ok=True)
            sets = make_span_seeds(pack, stub, archives, work, span_corpus)

        root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures")
        for folder, corpora in (("fuzz", (stub_corpus, pack_corpus)), ("span_fuzz", (span_corpus,))):
            fixtures = os.path.join(root, folder)
            if not os.path.isdir(fixtures):
                continue
            for name in sorted(os.listdir(fixtures)):
                for corpus in corpora:
                    if corpus:
                        shutil.copy(os.path.join(fixtures, name), corpus)
        print("make_seeds: %d archives, %d packages, %d spanned sets" % (len(archives), count, sets))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
