#!/usr/bin/env bash
# Makes the screenshots software centres show from the built program and puts them in packaging/screenshots
# (the AppStream file names them). Run after scripts/build.sh; commit the pictures it changes.
set -euo pipefail
cd "$(dirname "$0")/.."
VELTRIN_UPDATE_SCREENSHOTS=1 ctest --test-dir build --output-on-failure -R '^e2e\.test_screenshots\.'
git status --short packaging/screenshots
