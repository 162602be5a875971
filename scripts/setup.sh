#!/usr/bin/env bash
# Installs whatever Debian packages the build, the app and the tests need and are not yet installed,
# and the packages named as arguments (what other commands need beyond these).
#   scripts/setup.sh [package...]
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-base-private-dev qt6-websockets-dev qt6-image-formats-plugins
    qt6-wayland libwayland-dev
    qcoro-qt6-dev qtkeychain-qt6-dev libssl-dev nlohmann-json3-dev libzxing-dev libpam0g-dev
    libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good
    fonts-material-design-icons-iconfont
    libgtest-dev libgmock-dev libbenchmark-dev libx11-dev
    dbus dbus-x11 gnome-keyring libsecret-tools xvfb xauth x11-utils imagemagick
    mutter gir1.2-gtk-3.0 wl-clipboard xdg-desktop-portal
    oathtool python3 python3-cryptography python3-protobuf protobuf-compiler
    python3-pyatspi python3-pytest at-spi2-core libglib2.0-bin openbox xdotool xclip qrencode chromium
    pipewire wireplumber gstreamer1.0-pipewire gstreamer1.0-tools python3-gi gir1.2-gstreamer-1.0
    sway swaybg grim xdg-desktop-portal-wlr
    dpkg-dev lintian appstream desktop-file-utils
    "$@"
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

# The bridge's tests run a Node.js WebSocket client. Node may come from Debian or elsewhere (another
# distribution of nodejs carries its own npm), so it is looked for by its commands.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    missing+=(nodejs npm)
fi

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Node packages of the tests, each from its committed lock file into a folder of build/ (skipped while
# it is up to date): the bridge client's "ws", and puppeteer-core, which drives Debian's chromium and must
# never fetch a browser of its own.
root=$(cd "$(dirname "$0")/.." && pwd)
npm_install() { # <folder with package.json and package-lock.json> <folder under build/> <a package it holds>
    local from=$1 to=$2 probe=$3
    if [ ! -f "$to/node_modules/$probe/package.json" ] ||
        ! cmp -s "$from/package-lock.json" "$to/package-lock.json"; then
        mkdir -p "$to"
        cp "$from/package.json" "$from/package-lock.json" "$to/"
        (cd "$to" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
    fi
}
npm_install "$root/tests/bridge/fixtures" "$root/build/node" ws
npm_install "$root/tests/e2e/browser" "$root/build/browser" puppeteer-core
