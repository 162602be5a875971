#!/usr/bin/env bash
# Installs whatever Debian packages the build, the app and the tests need and are not yet installed.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-base-private-dev qt6-websockets-dev qt6-multimedia-dev qt6-image-formats-plugins
    qcoro-qt6-dev qtkeychain-qt6-dev libssl-dev nlohmann-json3-dev libzxing-dev libpam0g-dev
    fonts-material-design-icons-iconfont
    libgtest-dev libgmock-dev libbenchmark-dev
    dbus dbus-x11 gnome-keyring libsecret-tools xvfb xauth x11-utils imagemagick
    oathtool python3 python3-cryptography python3-protobuf protobuf-compiler
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
