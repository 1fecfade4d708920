"""Extraction speed: the host runner and the real stub under Wine against
Info-ZIP unzip, on the same archives, reported as ratios.

Run on demand after scripts/build.sh:  python3 bench/extract_speed.py [MiB]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "wine"))
os.environ.setdefault("KESTRA_STUB", os.path.join(ROOT, "build", "win32", "kestra-sfx.exe"))
os.environ.setdefault("KESTRA_HOST_BUILD", os.path.join(ROOT, "build", "host"))
import wine_harness as wh  # noqa: E402

PACK = os.path.join(ROOT, "build", "host", "builder", "kestra-pack")
RUNNER = os.path.join(ROOT, "build", "host", "kestra-host-run")


def make_tree(root, mib):
    """Half text-like (deflates well), half random (stored), in files of 1 MiB
    and a spread of small ones."""
    os.makedirs(root)
    words = b"kestra self extractor unzips every entry below the target folder\n"
    for i in range(mib // 2):
        with open(os.path.join(root, "text%03d.txt" % i), "wb") as f:
            f.write((words * (1 << 20 // len(words) + 1))[: 1 << 20])
        with open(os.path.join(root, "data%03d.bin" % i), "wb") as f:
            f.write(os.urandom(1 << 20))
    for i in range(200):
        with open(os.path.join(root, "small%03d.txt" % i), "wb") as f:
            f.write(words * (i + 1))


def timed(command, **kwargs):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, **kwargs)
    return time.perf_counter() - start


def main():
    mib = int(sys.argv[1]) if len(sys.argv) > 1 else 64
    work = tempfile.mkdtemp(prefix="kestra-bench-")
    try:
        src = os.path.join(work, "src")
        make_tree(src, mib)
        archive = os.path.join(work, "a.zip")
        subprocess.run("cd %s && zip -qr %s ." % (src, archive), shell=True, check=True)
        package = os.path.join(work, "setup.exe")
        subprocess.run([PACK, "build", "--stub", os.environ["KESTRA_STUB"], "--zip", archive, "-o", package],
                       check=True, stdout=subprocess.DEVNULL)

        results = {}
        results["unzip"] = timed(["unzip", "-q", "-o", archive, "-d", os.path.join(work, "by-unzip")])
        out = os.path.join(work, "by-host")
        results["host runner"] = timed([RUNNER, "--quiet", package, "-auto", wh.windows_path(out)])
        ok, why = wh.can_run_32bit_windows_programs()
        if ok:
            start = time.perf_counter()
            run = wh.run(package, ["-auto", wh.windows_path(os.path.join(work, "by-wine"))])
            results["stub under Wine"] = time.perf_counter() - start
            wh.stop()
        else:
            print("stub under Wine: skipped (%s)" % why)

        print("%d MiB in %s" % (mib, os.path.basename(archive)))
        for name, seconds in results.items():
            print("%-16s %7.2f s   %5.2fx unzip" % (name, seconds, seconds / results["unzip"]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
