#!/usr/bin/env bash
# Builds the stub (win32), the host build and the sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
for preset in win32 host host-asan; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset"
done
