#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with its own unlocked gnome-keyring, so the system
# keychain the app talks to is real but holds nothing of the user's.
set -euo pipefail

if [ -z "${VELTRIN_IN_PRIVATE_BUS:-}" ]; then
    export VELTRIN_IN_PRIVATE_BUS=1
    exec dbus-run-session -- "$0" "$@"
fi

keyring_home=$(mktemp -d /tmp/veltrin-keyring.XXXXXX)
chmod 700 "$keyring_home"
trap 'kill "${GNOME_KEYRING_PID:-}" 2>/dev/null || true; rm -rf "$keyring_home"' EXIT
export XDG_DATA_HOME="$keyring_home/data" XDG_RUNTIME_DIR="$keyring_home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# The first unlock creates the login keyring with this throw-away password and unlocks it.
eval "$(printf 'veltrin\n' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null)"
export GNOME_KEYRING_CONTROL GNOME_KEYRING_PID
"$@"
