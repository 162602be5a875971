#!/usr/bin/env bash
# Runs a command as if at a desktop of its own: a fresh HOME, a virtual X display with a window manager
# (or, with VELTRIN_E2E_DESKTOP=gnome-wayland, GNOME's Wayland compositor headless),
# a private D-Bus session with an unlocked gnome-keyring, and the accessibility bus switched on as a
# screen reader switches it. Everything it starts is ended by its PID when the command ends.
#   tests/e2e/session.sh command [arg...]
set -euo pipefail

# The private home and runtime folders come first: the session bus hands its environment to the
# services it starts (the accessibility bus puts its socket under them), so parallel tests never meet.
if [ -z "${VELTRIN_E2E_ROOT:-}" ]; then
    VELTRIN_E2E_ROOT=$(mktemp -d /tmp/veltrin-e2e.XXXXXX)
    chmod 700 "$VELTRIN_E2E_ROOT"
    export VELTRIN_E2E_ROOT
    export HOME="$VELTRIN_E2E_ROOT/home"
    export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
    export XDG_RUNTIME_DIR="$VELTRIN_E2E_ROOT/run"
    mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    status=0
    dbus-run-session -- "$0" "$@" || status=$?
    # On a desktop with xdg-desktop-portal installed, the app's first portal call starts the document
    # portal, which mounts a FUSE file system at $XDG_RUNTIME_DIR/doc and may outlive the bus. Whatever
    # is mounted under the root is let go first, or removing it fails.
    while read -r _ _ _ _ mountpoint _; do
        case $mountpoint in
        "$VELTRIN_E2E_ROOT"/*)
            fusermount3 -u -z "$mountpoint" 2>/dev/null || fusermount -u -z "$mountpoint" 2>/dev/null ||
                umount -l "$mountpoint" 2>/dev/null || true
            ;;
        esac
    done < <(tac /proc/self/mountinfo)
    rm -rf "$VELTRIN_E2E_ROOT" || echo "session.sh: left $VELTRIN_E2E_ROOT behind" >&2
    exit "$status"
fi

root=$VELTRIN_E2E_ROOT
xvfb_pid=
wm_pid=
cleanup() {
    [ -n "${GNOME_KEYRING_PID:-}" ] && kill "$GNOME_KEYRING_PID" 2>/dev/null || true
    [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    # Whatever else the test left (a program it started and lost track of) is ended with the display.
    pkill -P $$ 2>/dev/null || true
}
trap cleanup EXIT

export GSETTINGS_BACKEND=memory
if [ "${VELTRIN_E2E_DESKTOP:-x11}" = gnome-wayland ]; then
    # GNOME's compositor, mutter, headless with one virtual monitor, as a native Wayland desktop without
    # X11. Its seat has a keyboard once a test makes one (wayland.RemoteInput).
    unset DISPLAY
    export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME
    mutter --headless --wayland --no-x11 --virtual-monitor 1280x900 --wayland-display=wayland-veltrin \
        >"$root/mutter.log" 2>&1 &
    wm_pid=$!
    for _ in $(seq 200); do
        [ -S "$XDG_RUNTIME_DIR/wayland-veltrin" ] && break
        kill -0 "$wm_pid" 2>/dev/null || { cat "$root/mutter.log" >&2; exit 1; }
        sleep 0.1
    done
    export WAYLAND_DISPLAY=wayland-veltrin QT_QPA_PLATFORM=wayland GDK_BACKEND=wayland
else
    # A display of its own: Xvfb picks a free number and writes it to the pipe.
    exec {display_fd}<> <(:)
    Xvfb -displayfd "$display_fd" -screen 0 1280x900x24 -nolisten tcp -noreset >"$root/xvfb.log" 2>&1 &
    xvfb_pid=$!
    read -r -t 20 display_number <&"$display_fd"
    exec {display_fd}<&-
    export DISPLAY=":$display_number"
    unset WAYLAND_DISPLAY
    # A window manager, as on a desktop: it activates new windows, so the keyboard reaches them.
    openbox --sm-disable >"$root/openbox.log" 2>&1 &
    wm_pid=$!
    export QT_QPA_PLATFORM=xcb
fi

eval "$(printf 'veltrin\n' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null)"
export GNOME_KEYRING_CONTROL GNOME_KEYRING_PID

# Accessibility on, as a screen reader turns it on: the toolkits read this property at start.
export NO_AT_BRIDGE=0
gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
    --method org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<true>' >/dev/null

"$@"
