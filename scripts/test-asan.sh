#!/usr/bin/env bash
# Builds the app and its tests with AddressSanitizer and UndefinedBehaviorSanitizer (the "asan" preset,
# GCC, in build-asan/) and runs the whole suite as scripts/test.sh does. Any report fails its test:
# undefined behaviour stops the program, and leaks fail it at exit. The only suppressions are for
# leaks inside system libraries (scripts/sanitizers/lsan.supp), never for our own frames.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
if [ ! -f build-asan/build.ninja ]; then
    cmake --preset asan
fi
cmake --build build-asan
root=$(pwd)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1
export LSAN_OPTIONS=suppressions=$root/scripts/sanitizers/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
scripts/with-keyring.sh ctest --test-dir build-asan --output-on-failure --timeout 900 -j2 -LE e2e "$@"
