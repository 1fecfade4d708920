#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs every test: unit and
# system tests on the host (plain and under sanitizers), packager tests and
# the Wine tests of the real stub.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
status=0
# The tests of gigabyte packages (labels large and long) run once, in the
# plain host tier: the same code paths run under the sanitizers in the small
# cases, and gigabytes through the sanitizers would take most of an hour.
ctest --preset host-asan -LE "large|long" || status=1
ctest --preset host -LE wine || status=1
# The Wine tests drive real windows under an emulator: a file whose tests
# fail is run once more before it counts as failed (each case's outcome is
# in build/host/wine-reports/).
rm -rf build/host/wine-reports
ctest --preset host -L wine --repeat until-pass:2 || status=1
# The Wine cases skipped, with the reasons (where Wine cannot run 32-bit
# programs, or the machine lacks a tool).
python3 - <<'PY'
import glob
import xml.etree.ElementTree as ET
for report in sorted(glob.glob("build/host/wine-reports/*.xml")):
    for case in ET.parse(report).getroot().iter("testcase"):
        for skipped in case.findall("skipped"):
            print("skipped: %s::%s: %s" % (case.get("classname"), case.get("name"), skipped.get("message")))
PY
# Nothing the tests started (Wine's server and programs, the displays) may
# still be running.
KESTRA_HOST_BUILD="$PWD/build/host" python3 - <<'PY' || status=1
import sys
sys.path.insert(0, "tests/wine")
import wine_harness as wh
left = wh.leftovers()
for pid, command in left:
    print("still running after the tests: %d %s" % (pid, command))
sys.exit(1 if left else 0)
PY
exit $status
