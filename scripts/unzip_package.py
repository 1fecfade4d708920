#!/usr/bin/env python3
"""The main job's unzip step: runs PACKAGE unattended into TARGET, under
Wine with the real stub when this machine runs 32-bit Windows programs,
else through the host runner (the same system code). With --expect FOLDER,
checks that TARGET holds exactly the files of FOLDER. Takes a screenshot of
the dialog under Wine, stops everything it started, and exits non-zero when
the package did not run, the tree differs, or something is left running.

Environment: KESTRA_STUB (the stub, for the Wine probe beside it) and
KESTRA_HOST_BUILD (the host build: kestra-host-run, the Wine prefix)."""
import argparse
import filecmp
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "wine"))
os.environ.setdefault("KESTRA_STUB", os.path.join(ROOT, "build", "win32", "kestra-sfx.exe"))
os.environ.setdefault("KESTRA_HOST_BUILD", os.path.join(ROOT, "build", "host"))
import wine_harness as wh  # noqa: E402


def differences(expected, actual, below=""):
    """What differs between two trees, as short lines."""
    compared = filecmp.dircmp(expected, actual)
    found = ["missing: " + os.path.join(below, n) for n in compared.left_only]
    found += ["extra: " + os.path.join(below, n) for n in compared.right_only]
    found += ["different: " + os.path.join(below, n) for n in compared.diff_files + compared.funny_files]
    for name in compared.common_files:
        if not filecmp.cmp(os.path.join(expected, name), os.path.join(actual, name), shallow=False):
            line = "different: " + os.path.join(below, name)
            if line not in found:
                found.append(line)
    for name in compared.common_dirs:
        found += differences(os.path.join(expected, name), os.path.join(actual, name), os.path.join(below, name))
    return sorted(found)


def run_under_wine(package, target, screenshot):
    shots = []

    def shoot():
        window = wh.find_window("^Kestra Self-Extractor - ", timeout=120)
        if window:
            path = wh.screenshot(window, screenshot)
            if os.path.exists(path):
                shots.append(path)

    try:
        run = wh.run(package, ["-auto", wh.windows_path(target)], during=shoot)
    except wh.NeverRan as error:
        print("FAILED: %s" % error)
        return False
    print("ran under Wine: exit code %s" % run.code)
    for box in run.boxes:
        print("message box: %s" % box)
    print("screenshot: %s" % (shots[0] if shots else "none (the dialog closed before it could be taken)"))
    return run.code == 0


def run_on_host(package, target):
    runner = os.path.join(wh.BUILD, "kestra-host-run")
    code = subprocess.run([runner, package, "-auto", wh.windows_path(target)]).returncode
    print("ran through the host runner: exit code %d" % code)
    return code == 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("package")
    parser.add_argument("target")
    parser.add_argument("--expect", help="the folder TARGET must equal")
    parser.add_argument("--screenshot", default="main-dialog.png", help="file name of the screenshot")
    args = parser.parse_args()

    ok, why = wh.can_run_32bit_windows_programs()
    try:
        if ok:
            ran = run_under_wine(args.package, args.target, args.screenshot)
        else:
            print("Wine cannot run the stub here (%s); using the host runner." % why)
            ran = run_on_host(args.package, args.target)
    finally:
        wh.stop()
    left = wh.leftovers()
    if left:
        print("FAILED: still running: " + "; ".join("%d %s" % p for p in left))
        ran = False
    if not os.path.isdir(args.target):
        print("FAILED: nothing was unzipped: %s does not exist" % args.target)
        return 1
    count = sum(len(files) for _, _, files in os.walk(args.target))
    print("files: %s (%d)" % (args.target, count))
    if args.expect:
        found = differences(args.expect, args.target)
        if found:
            print("FAILED: %s differs from %s: %s" % (args.target, args.expect, ", ".join(found)))
            return 1
        print("check: %s equals %s" % (args.target, args.expect))
    return 0 if ran else 1


if __name__ == "__main__":
    sys.exit(main())
