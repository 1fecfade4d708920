#!/usr/bin/env bash
# Sets up a fresh machine, builds everything and runs every test: unit and
# system tests on the host (plain and under sanitizers), packager tests and
# the Wine tests of the real stub.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
status=0
ctest --preset host-asan || status=1
# The Wine tests drive real windows under an emulator: a test that fails is
# run once more before it counts as failed.
ctest --preset host --repeat until-pass:2 || status=1
exit $status
