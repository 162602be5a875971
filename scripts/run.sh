#!/usr/bin/env bash
# Installs what is missing, builds, and starts Veltrin Auth. Without a display it starts a virtual one
# (Xvfb); without a Secret Service on the session bus it runs inside a private D-Bus session with a
# gnome-keyring of its own, kept in build/keyring/ so that the next run opens the same vault.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh

app=(build/src/veltrin-auth)
if ! dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetNameOwner string:org.freedesktop.secrets >/dev/null 2>&1; then
    keyring="$PWD/build/keyring"
    vault="${XDG_DATA_HOME:-$HOME/.local/share}/Veltrin/Veltrin Auth/vault.json"
    echo "No Secret Service answers on the session bus: the app runs with a keyring of its own."
    echo "  The vault:   $vault (where the app always keeps it)"
    echo "  Its key:     in the keyring in $keyring/, locked by the password in $keyring/password"
    echo "Both stay for the next run. Without that folder (a new build/), or with a desktop's own keychain,"
    echo "the app finds no key for this vault and offers to restore a backup or start a new, empty vault."
    export VELTRIN_KEYRING_DIR=$keyring
    app=(scripts/with-keyring.sh "${app[@]}")
fi

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    display=":${VELTRIN_DISPLAY:-77}"
    Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
    sleep 1
    export DISPLAY="$display"
    echo "No display found: the app runs on the virtual display $display."
    echo "To look at it: DISPLAY=$display import -window root screenshot.png"
fi

"${app[@]}"
