#!/usr/bin/env bash
# Fifty local bridge clients for a while against the real program with 50 accounts and 34 paired browsers
# (scripts/faults/bridge_storm.mjs), with the program's resident memory sampled throughout.
# Usage: scripts/faults/bridge-storm.sh [seconds, default 60]
set -euo pipefail
cd "$(dirname "$0")/../.."
exec scripts/faults/run-bridge-clients.sh scripts/faults/bridge_storm.mjs "${1:-60}"
