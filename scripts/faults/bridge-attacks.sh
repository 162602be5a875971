#!/usr/bin/env bash
# One attack on the real program's bridge (scripts/faults/bridge_attacks.mjs: guess, flood, idle, origins,
# pairing, starts, takeover, reconnect, or all) while a paired extension times pings, with the program's
# resident memory sampled throughout.
# Usage: scripts/faults/bridge-attacks.sh guess|flood|idle|origins|pairing|starts|takeover|reconnect|all \
#            [seconds, default 20]
set -euo pipefail
cd "$(dirname "$0")/../.."
exec scripts/faults/run-bridge-clients.sh scripts/faults/bridge_attacks.mjs "${1:?guess, flood, idle, origins, pairing, starts, takeover, reconnect or all}" "${2:-20}"
