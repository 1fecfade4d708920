#!/usr/bin/env python3
"""Packaging benchmark: `kestra-pack build --from` on a tree of text-like
files, timed with GNU time (wall, CPU, peak RSS), for one or more packager
builds; every build must write the same bytes.

The tree is made once from a fixed seed (bench/run.py's text): many files
of 3 MiB, which the packager deflates ahead on other threads, and a few of
50 MiB, which it deflates in its writing thread.

    bench/pack_folder.py [--tree DIR] [--rounds N] KESTRA_PACK [KESTRA_PACK ...]

Needs the stub from the win32 build (KESTRA_STUB, or the usual place).
"""
import argparse
import hashlib
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run  # noqa: E402

MIB = 1 << 20


def make_tree(root, small, small_mib, big, big_mib):
    rng = random.Random(run.SEED)
    pool = run.word_pool(rng, 16 * MIB)
    for i in range(small):
        run.write_file(os.path.join(root, "part%02d" % (i // 25), "text%03d.txt" % i),
                       run.pool_bytes(rng, pool, small_mib * MIB))
    for i in range(big):
        run.write_file(os.path.join(root, "big", "big%d.txt" % i), run.pool_bytes(rng, pool, big_mib * MIB))


def timed(command):
    """Wall and CPU seconds and peak RSS in MiB of `command`, by GNU time."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        subprocess.run(["/usr/bin/time", "-v", "-o", report.name] + command, check=True,
                       stdout=subprocess.DEVNULL)
        fields = {}
        for line in report.read().splitlines():
            key, _, value = line.strip().rpartition(": ")
            fields[key] = value
    wall = fields["Elapsed (wall clock) time (h:mm:ss or m:ss)"].split(":")
    seconds = sum(float(part) * 60 ** i for i, part in enumerate(reversed(wall)))
    cpu = float(fields["User time (seconds)"]) + float(fields["System time (seconds)"])
    return seconds, cpu, int(fields["Maximum resident set size (kbytes)"]) / 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("packers", nargs="+", help="kestra-pack builds to compare")
    parser.add_argument("--tree", default=os.path.join(tempfile.gettempdir(), "kestra-pack-bench-tree"))
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--small", type=int, default=250, help="files of 3 MiB")
    parser.add_argument("--big", type=int, default=3, help="files of 50 MiB")
    args = parser.parse_args()
    stub = os.environ.get("KESTRA_STUB", os.path.join(run.ROOT, "build", "win32", "kestra-sfx.exe"))
    if not os.path.isdir(args.tree):
        make_tree(args.tree, args.small, 3, args.big, 50)
    size = sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(args.tree) for f in files)
    print("tree: %s, %.0f MiB in %d files" % (args.tree, size / MIB, sum(len(f) for _, _, f in os.walk(args.tree))))
    digests = set()
    with tempfile.TemporaryDirectory() as out:
        package = os.path.join(out, "setup.exe")
        for packer in args.packers:
            for round_ in range(args.rounds):
                wall, cpu, rss = timed([packer, "build", "--quiet", "--stub", stub, "--from", args.tree,
                                        "-o", package])
                with open(package, "rb") as f:
                    digest = hashlib.file_digest(f, "sha256").hexdigest()
                digests.add(digest)
                print("%s: wall %.1f s, CPU %.1f s, peak RSS %.1f MiB, %d bytes, sha256 %s" %
                      (packer, wall, cpu, rss, os.path.getsize(package), digest[:16]))
    if len(digests) != 1:
        print("the packages differ")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
