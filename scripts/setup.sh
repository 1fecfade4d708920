#!/usr/bin/env bash
# Installs what the project needs on a Debian machine, when it is missing.
set -euo pipefail

packages=(cmake make g++ zlib1g-dev googletest libgtest-dev g++-mingw-w64-i686 libz-mingw-w64-dev
          wine wine32:i386 xvfb xdotool x11-utils zip unzip p7zip-full imagemagick python3)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
