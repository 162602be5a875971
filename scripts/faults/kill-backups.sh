#!/usr/bin/env bash
# Kills a process that writes automatic backups in a loop (the app's own backup path) with SIGKILL at
# random moments, half of them while a backup is being written, and checks after each kill that every
# backup in the folder opens whole with the passphrase and that the next backup clears what was left.
# Usage: scripts/faults/kill-backups.sh [trials, default 200]
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/build.sh >/dev/null
export QT_QPA_PLATFORM=offscreen VELTRIN_KILL_TRIALS="${1:-200}"
build/tests/auto_backup_test --gtest_filter='AutoBackupTest.KilledBackupsLeaveWholeFilesOnly' |
    grep -E '^\[ kills \]|PASSED|FAILED|Failure'
