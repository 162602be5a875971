#!/usr/bin/env bash
# Builds the libFuzzer programs (clang, in build-fuzz/) and runs each named one, or all of them, for the
# given number of seconds, one after another. Each starts from its seeds in fuzz/corpus/<name>/ and from
# what earlier runs found (build-fuzz/corpus/<name>/); crashes, leaks and hangs go to
# build-fuzz/artifacts/<name>/. Prints one summary line per program and exits non-zero when any found one.
#   scripts/fuzz.sh 600                      # every program, ten minutes each
#   scripts/fuzz.sh 60 vault_load bridge_message
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
    echo "usage: scripts/fuzz.sh <seconds> [program...]" >&2
    exit 2
fi
seconds=$1
shift
if [ $# -gt 0 ]; then
    programs=("$@")
else
    programs=()
    for f in fuzz/*_fuzz.cpp; do
        name=$(basename "$f" .cpp)
        programs+=("${name%_fuzz}")
    done
fi

# The longest input worth trying for each program.
max_len() {
    case $1 in
    otpauth_uri) echo 1024 ;;
    google_migration | account_json) echo 2048 ;;
    bridge_message) echo 4096 ;;
    *) echo 8192 ;;
    esac
}

# The build's packages and Debian's clang with its libFuzzer and sanitizer runtimes.
scripts/setup.sh clang libclang-rt-dev

if [ ! -f build-fuzz/build.ninja ]; then
    cmake --preset fuzz
fi
targets=()
for p in "${programs[@]}"; do
    targets+=("${p}_fuzz")
done
cmake --build build-fuzz --target "${targets[@]}" -- -j"${VELTRIN_FUZZ_JOBS:-2}"

# The vault and bridge programs write a file per run; memory is faster than a disk that syncs.
scratch=$(mktemp -d "$( [ -d /dev/shm ] && echo /dev/shm || echo /tmp)/veltrin-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch
# libFuzzer's timeout is wall-clock time: run these on a machine that is otherwise quiet. At nice 10
# beside two compile jobs a program gets a tenth of a core, and an input that runs in milliseconds then
# passes the ten seconds while AddressSanitizer recycles its memory (reported as a timeout; re-run the
# artifact alone to tell such a case from a real hang: `build-fuzz/fuzz/<name>_fuzz <artifact>`).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}

summary=()
found_any=0
for p in "${programs[@]}"; do
    corpus=build-fuzz/corpus/$p
    artifacts=build-fuzz/artifacts/$p
    log=build-fuzz/logs/$p.log
    mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
    before=$(find "$artifacts" -type f | wc -l)
    dict=()
    [ -f "fuzz/$p.dict" ] && dict=(-dict="fuzz/$p.dict")
    echo "== $p: ${seconds}s (log: $log)"
    status=0
    nice -n 10 "build-fuzz/fuzz/${p}_fuzz" "${dict[@]}" -max_total_time="$seconds" -max_len="$(max_len "$p")" \
        -rss_limit_mb=2048 -timeout=10 -detect_leaks=1 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$corpus" "fuzz/corpus/$p" >"$log" 2>&1 || status=$?
    found=$(($(find "$artifacts" -type f | wc -l) - before))
    ((status != 0 && found == 0)) && found=1 # stopped for a reason that left no input behind
    ((found > 0)) && found_any=1
    last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    [ -n "$execs" ] || execs=$(sed -nE 's/^#([0-9]+).*/\1/p' <<<"$last")
    cov=$(grep -oE 'cov: [0-9]+' <<<"$last" | cut -d' ' -f2)
    ft=$(grep -oE 'ft: [0-9]+' <<<"$last" | cut -d' ' -f2)
    line="$p: ${seconds}s, ${execs:-0} runs, cov: ${cov:-?}, ft: ${ft:-?}, corpus: $(find "$corpus" -type f | wc -l) inputs, findings: $found (exit $status)"
    echo "$line"
    summary+=("$line")
done

echo
echo "Summary:"
printf '  %s\n' "${summary[@]}"
exit "$found_any"
