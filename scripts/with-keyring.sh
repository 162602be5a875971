#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with its own unlocked gnome-keyring, so the system
# keychain the app talks to is real but holds nothing of the user's.
#   scripts/with-keyring.sh command [arg...]
# By default the keyring, and the data folder the command is given, are temporary and removed at the
# end. With VELTRIN_KEYRING_DIR set, the keyring is kept in that folder from one run to the next (locked
# by a random password stored beside it, readable by the user only) and the command keeps the caller's
# data folder, so the app's vault stays where it always is.
set -euo pipefail

if [ -z "${VELTRIN_IN_PRIVATE_BUS:-}" ]; then
    export VELTRIN_IN_PRIVATE_BUS=1
    exec dbus-run-session -- "$0" "$@"
fi

keyring_home=$(mktemp -d /tmp/veltrin-keyring.XXXXXX)
chmod 700 "$keyring_home"
trap 'kill "${GNOME_KEYRING_PID:-}" 2>/dev/null || true; rm -rf "$keyring_home"' EXIT
mkdir -p "$keyring_home/run"
chmod 700 "$keyring_home/run"

if [ -n "${VELTRIN_KEYRING_DIR:-}" ]; then
    # The daemon keeps its keyrings in $XDG_DATA_HOME/keyrings.
    keyring_data=$VELTRIN_KEYRING_DIR
    mkdir -p "$keyring_data"
    chmod 700 "$keyring_data"
    if [ ! -s "$keyring_data/password" ]; then
        (umask 077 && head -c 24 /dev/urandom | base64 >"$keyring_data/password")
    fi
    password=$(cat "$keyring_data/password")
else
    keyring_data="$keyring_home/data"
    mkdir -p "$keyring_data"
    password=veltrin
    export XDG_DATA_HOME="$keyring_data" XDG_RUNTIME_DIR="$keyring_home/run"
fi

# The first unlock creates the login keyring with this password and unlocks it; later ones unlock it.
daemon=(env XDG_DATA_HOME="$keyring_data" XDG_RUNTIME_DIR="$keyring_home/run" gnome-keyring-daemon)
eval "$(printf '%s\n' "$password" | "${daemon[@]}" --unlock --components=secrets 2>/dev/null)"
eval "$("${daemon[@]}" --start --components=secrets 2>/dev/null)"
export GNOME_KEYRING_CONTROL GNOME_KEYRING_PID
"$@"
