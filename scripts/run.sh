#!/usr/bin/env bash
# Installs what is missing, builds, and starts Veltrin Auth. Without a display it starts a virtual one
# (Xvfb); without a Secret Service on the session bus it runs inside a private D-Bus session with its
# own unlocked gnome-keyring.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh

app=(build/src/veltrin-auth)
if ! dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetNameOwner string:org.freedesktop.secrets >/dev/null 2>&1; then
    echo "No Secret Service answers on the session bus: starting the app with a private, unlocked keyring."
    echo "(Accounts stored this way live only as long as that keyring; the vault file stays in place.)"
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
