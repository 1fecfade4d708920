#!/usr/bin/env bash
# Builds the stub (win32, with the Wine tests' helper programs), the host
# build and the sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset win32 -DBUILD_TESTING=ON >/dev/null
cmake --build --preset win32
for preset in host host-asan; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
done
