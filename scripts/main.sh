#!/usr/bin/env bash
# The main job: sets up the machine, builds everything, makes a package
# from the sample folder, shows what kestra-pack says of it, unzips it
# unattended (under Wine with the real stub when this machine runs 32-bit
# Windows programs, else through the host runner) and checks that the
# unzipped tree equals the sample folder. Exits non-zero when any step fails.
set -euo pipefail
cd "$(dirname "$0")/.."

mkdir -p build
log=build/main-setup-build.log
echo "== set-up and build (log: $log)"
if ! { scripts/setup.sh && scripts/build.sh; } >"$log" 2>&1; then
    tail -n 30 "$log"
    echo "main: the set-up or the build failed (log: $log)"
    exit 1
fi

out=build/main
rm -rf "$out"
mkdir -p "$out"
package="$out/sample-setup.exe"
build/host/builder/kestra-pack build --stub build/win32/kestra-sfx.exe --from samples/hello -o "$package" \
    --info "The Kestra sample package." --folder sample >/dev/null
echo "package: $package ($(stat -c %s "$package") bytes)"

report="$out/inspect.txt"
if build/host/builder/kestra-pack inspect "$package" >"$report"; then
    inspect_ok=1
else
    inspect_ok=0
fi
checks=$(grep -c '^check .*: pass' "$report" || true)
echo "inspect: $(grep '^result:' "$report"), $(grep '^entries:' "$report"), $checks checks passed (report: $report)"
grep '^check .*: fail' "$report" || true
[ "$inspect_ok" = 1 ] || { echo "main: kestra-pack inspect found a fault"; exit 1; }

target="$out/unzipped"
KESTRA_STUB="$PWD/build/win32/kestra-sfx.exe" KESTRA_HOST_BUILD="$PWD/build/host" \
    python3 scripts/unzip_package.py "$package" "$target" --expect samples/hello
