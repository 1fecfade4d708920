#!/usr/bin/env bash
# The main job: sets up the machine, builds everything, makes a package
# from the sample folder, shows what kestra-pack says of it and unzips it
# unattended: under Wine with the real stub when this machine runs 32-bit
# Windows programs, else through the host runner (the same system code).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh

out=build/main
rm -rf "$out"
mkdir -p "$out"
package="$out/sample-setup.exe"
build/host/builder/kestra-pack build --stub build/win32/kestra-sfx.exe --from samples/hello -o "$package" \
    --info "The Kestra sample package." --folder sample
echo "== kestra-pack inspect $package"
build/host/builder/kestra-pack inspect "$package"

target="$out/unzipped"
echo "== unzipping into $target"
if python3 - <<'PY'
import os, sys
sys.path.insert(0, "tests/wine")
os.environ.setdefault("KESTRA_STUB", "build/win32/kestra-sfx.exe")
os.environ.setdefault("KESTRA_HOST_BUILD", os.path.abspath("build/host"))
import wine_harness as wh
ok, why = wh.can_run_32bit_windows_programs()
if not ok:
    print("Wine cannot run the stub here (%s); using the host runner instead." % why)
sys.exit(0 if ok else 1)
PY
then
    KESTRA_STUB=build/win32/kestra-sfx.exe KESTRA_HOST_BUILD="$PWD/build/host" python3 - "$package" "$target" <<'PY'
import os, sys, time, threading
sys.path.insert(0, "tests/wine")
import wine_harness as wh
package, target = sys.argv[1], sys.argv[2]
def shoot():
    window = wh.find_window("^Kestra Self-Extractor - ", timeout=60)
    if window:
        print("screenshot:", wh.screenshot(window, "main-dialog.png"))
run = wh.run(package, ["-auto", wh.windows_path(target)], during=shoot)
print("stub exit code", run.code)
wh.stop()
sys.exit(run.code or 0)
PY
else
    build/host/kestra-host-run "$package" -auto "Z:$(realpath -m "$target" | tr / '\\')"
fi
echo "== extracted files"
find "$target" -type f | sort
