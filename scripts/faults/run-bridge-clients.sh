#!/usr/bin/env bash
# Runs the real program (offscreen, in a private keychain session) with 50 accounts and 34 paired browsers,
# puts a Node client program on its bridge, samples the program's resident memory every half second, and
# prints the client's summary and the peak memory. The client is started as
#   node <client> <directory holding node_modules/ws> <port> <plan.json> [argument...]
# Usage: scripts/faults/run-bridge-clients.sh <client.mjs> [argument...]
# (bridge-storm.sh and bridge-attacks.sh are the two uses.)
set -euo pipefail
cd "$(dirname "$0")/../.."
client="${1:?a client program under scripts/faults}"
shift
if [ -z "${VELTRIN_IN_PRIVATE_BUS:-}" ]; then
    scripts/build.sh >/dev/null
    exec scripts/with-keyring.sh "$0" "$client" "$@"
fi
work=$(mktemp -d /tmp/veltrin-storm.XXXXXX)
trap 'kill "${app:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
/usr/bin/python3 - "$work/plan.json" <<'PY'
import base64, json, os, random, sys
letters = "abcdefghijklmnop"
plan = {
    "accounts": [{"issuer": f"Service {i}", "secret": base64.b32encode(os.urandom(20)).decode().rstrip("=")} for i in range(50)],
    "pairings": [{"origin": "chrome-extension://" + "".join(random.choice(letters) for _ in range(32)),
                  "token": base64.urlsafe_b64encode(os.urandom(32)).decode().rstrip("=")} for _ in range(34)],
}
json.dump(plan, open(sys.argv[1], "w"))
PY
export QT_QPA_PLATFORM=offscreen
build/tests/storm_setup_child "$work/plan.json" >/dev/null
build/src/veltrin-auth >"$work/app.log" 2>&1 &
app=$!
port=""
for _ in $(seq 100); do
    port=$(ss -ltnpH 2>/dev/null | grep "pid=$app," | grep -o '127.0.0.1:419[0-9][0-9]' | head -1 | cut -d: -f2 || true)
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || { echo "the program did not start its bridge"; cat "$work/app.log"; exit 1; }
( while kill -0 "$app" 2>/dev/null; do
      awk '/VmRSS/ {print $2}' "/proc/$app/status" 2>/dev/null
      sleep 0.5
  done ) >"$work/rss" &
sampler=$!
before=$(awk '/VmRSS/ {print $2}' "/proc/$app/status")
node "$client" "$PWD/build/node" "$port" "$work/plan.json" "$@" | tee "$work/summary.json"
after=$(awk '/VmRSS/ {print $2}' "/proc/$app/status")
hwm=$(awk '/VmHWM/ {print $2}' "/proc/$app/status")
alive=$(kill -0 "$app" 2>/dev/null && echo yes || echo no)
kill "$sampler" 2>/dev/null || true
peak=$(sort -n "$work/rss" | tail -1)
echo "program alive: $alive; resident memory: before ${before} kB, peak sampled ${peak} kB, high-water ${hwm} kB, after ${after} kB"
