#!/usr/bin/env bash
# Every measurement in one command: installs what the build and the measurements need, builds Release with
# the benchmarks in build-bench/, runs each Google Benchmark program of bench/ and the whole-program runs
# against KeePassXC and OTPClient, prints one table and writes it to docs/PERFORMANCE.md.
# Options go to scripts/bench_report.py (--help lists them). VELTRIN_BENCH_JOBS sets the build's parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

# What the measurements need beyond the build: a virtual display, a private keyring, the X headers of the
# window watcher, the two peer programs, screenshots, and Debian's Python with its crypto module (to write
# OTPClient's database).
packages=(xvfb x11-utils xauth libx11-dev dbus gnome-keyring libsecret-tools imagemagick
          keepassxc otpclient python3 python3-cryptography)
missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRIN_BUILD_BENCH=ON -DVELTRIN_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench -j "${VELTRIN_BENCH_JOBS:-$(nproc)}"
exec /usr/bin/python3 scripts/bench_report.py "$@"
