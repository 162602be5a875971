#!/usr/bin/env bash
# Configures (once) and builds the app and its tests with Ninja in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f build/build.ninja ]; then
    cmake --preset default
fi
cmake --build build
