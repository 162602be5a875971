#!/usr/bin/env bash
# Kills a process that saves the vault in a loop (the app's own save path) with SIGKILL at random moments,
# half of them during a write, and checks after each kill that the file loads whole and holds the state of
# a completed save. Usage: scripts/faults/kill-saves.sh [trials, default 1000]
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/build.sh >/dev/null
export QT_QPA_PLATFORM=offscreen VELTRIN_KILL_TRIALS="${1:-1000}"
build/tests/vault_test --gtest_filter='VaultDurability.KilledSavesNeverBreakTheFile' | grep -E '^\[ kills \]|PASSED|FAILED|Failure' 
