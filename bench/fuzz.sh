#!/usr/bin/env bash
# Builds the fuzz preset and runs the libFuzzer targets side by side, each
# for SECONDS of wall time (default 1800), then prints their figures: CPU
# time, executions, coverage, corpus size and what was found. Without TARGET
# names all three run (stub_fuzz, span_fuzz, pack_fuzz).
#
#   bench/fuzz.sh [SECONDS [TARGET...]]
#
# The corpora grow in build/fuzz/corpus/<target> and are kept between runs;
# the seeds are made afresh in build/fuzz/seeds/<target> by fuzz/make_seeds.py.
# Crashes, hangs (over 10 s) and runs over 2 GB are written to
# build/fuzz/findings/<target>/ and fuzzing goes on past them; replay one with
#   build/fuzz/<target> FILE   (KESTRA_FUZZ_SHOW=1 shows what the stub did).
# Exit code 0 when nothing was found.
set -euo pipefail

seconds=${1:-1800}
case "$seconds" in '' | *[!0-9]*) echo "usage: bench/fuzz.sh [SECONDS [TARGET...]]" >&2; exit 2 ;; esac
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(stub_fuzz span_fuzz pack_fuzz)
for target in "${targets[@]}"; do
    case "$target" in stub_fuzz | span_fuzz | pack_fuzz) ;; *) echo "unknown target: $target" >&2; exit 2 ;; esac
done
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz
cd "$root"

echo "== building the fuzz preset"
cmake --preset fuzz >"$root/build/fuzz-configure.log" 2>&1 || { cat "$root/build/fuzz-configure.log"; exit 1; }
cmake --build --preset fuzz >"$build/build.log" 2>&1 || { tail -40 "$build/build.log"; exit 1; }

echo "== making the seeds"
rm -rf "$build/seeds"
"$build/kestra-fuzz-stub" "$build/seed-stub.exe"
python3 "$root/fuzz/make_seeds.py" "$build/builder/kestra-pack" "$build/seed-stub.exe" \
    "$build/seeds/stub_fuzz" "$build/seeds/pack_fuzz" "$build/seeds/span_fuzz"

fuzz_one() {
    local target=$1 corpus=$build/corpus/$1 findings=$build/findings/$1 log=$build/$1.log
    mkdir -p "$corpus" "$findings"
    # Fork mode: each job is a child process, so a crash or hang is saved and
    # the run goes on; the parent's status lines sum up the jobs.
    TIMEFORMAT='%U %S'
    { time (cd "$build" && ASAN_OPTIONS=detect_leaks=1 "./$target" -fork=1 \
        -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
        -artifact_prefix="$findings/" "$corpus" "$build/seeds/$target" >"$log" 2>&1); } 2>"$build/$target.cpu" || true
}

declare -A figures before
found_total=0
for target in "${targets[@]}"; do
    mkdir -p "$build/findings/$target"
    before[$target]=$(ls "$build/findings/$target" | wc -l)
    echo "== $target for ${seconds} s (log: build/fuzz/$target.log)"
    fuzz_one "$target" &
done
wait

for target in "${targets[@]}"; do
    log=$build/$target.log
    cpu=$(tail -n 1 "$build/$target.cpu")
    status=$(grep -E '^#[0-9]+: cov:' "$log" | tail -n 1 || true)
    execs=$(sed -nE 's/^#([0-9]+): cov:.*/\1/p' <<<"$status")
    cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$status")
    ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$status")
    corp=$(sed -nE 's/.* corp: ([0-9]+).*/\1/p' <<<"$status")
    after=$(ls "$build/findings/$target" | wc -l)
    found=$((after - ${before[$target]}))
    found_total=$((found_total + found))
    user=${cpu% *}
    sys=${cpu#* }
    figures[$target]=$(printf '%-10s %8s s %8s s %12s %6s %7s %7s %6s' "$target" "$user" "$sys" \
        "${execs:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "$found")
done

echo
printf '%-10s %10s %10s %12s %6s %7s %7s %6s\n' target "CPU user" "CPU sys" executions cov features corpus found
for target in "${targets[@]}"; do echo "${figures[$target]}"; done
if [ "$found_total" -gt 0 ]; then
    echo
    echo "Found (crash-*, timeout-*, oom-*, slow-unit-*):"
    ls -l "$build"/findings/*/ | sed 's/^/  /'
    exit 1
fi
