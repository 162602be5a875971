#!/usr/bin/env bash
# The camera measurements alone (scripts/bench_camera.py, which scripts/bench.sh also runs): installs what
# they need, builds the programs they start in build-bench/ (Release) and prints the figures; the raw ones
# go to build-bench/results/camera.json. Options go to scripts/bench_camera.py (--help lists them).
# VELTRIN_BENCH_JOBS sets the build's parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
# Beyond the build and the tests' packages (PipeWire, GStreamer's tools, openbox, xdotool, qrencode): the X
# headers the bench preset's configuration asks for.
scripts/setup.sh libx11-dev

cmake --preset bench >/dev/null
cmake --build build-bench -j "${VELTRIN_BENCH_JOBS:-$(nproc)}" --target host_probe seed_vault veltrin-auth
exec /usr/bin/python3 scripts/bench_camera.py "$@"
