#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test with Qt's offscreen platform against a
# private, unlocked gnome-keyring. Ends with ctest's summary line.
# Arguments go to ctest (for example -L e2e, or -R backup).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
export QT_QPA_PLATFORM=offscreen
scripts/with-keyring.sh ctest --test-dir build --output-on-failure --timeout 300 -j2 "$@"
