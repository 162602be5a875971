#!/usr/bin/env bash
# Every measurement in one command: installs what the build and the measurements need, builds Release with
# the benchmarks in build-bench/, runs each Google Benchmark program of bench/, the whole-program runs
# against KeePassXC and OTPClient and the camera measurements, prints one table and writes it to
# docs/PERFORMANCE.md.
# Options go to scripts/bench_report.py (--help lists them). VELTRIN_BENCH_JOBS sets the build's parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
# Beyond the build: the two peer programs (the display, the private keyring, screenshots and Debian's
# Python with its crypto module come with the test packages).
scripts/setup.sh keepassxc otpclient

cmake --preset bench >/dev/null
cmake --build build-bench -j "${VELTRIN_BENCH_JOBS:-$(nproc)}"
exec /usr/bin/python3 scripts/bench_report.py "$@"
