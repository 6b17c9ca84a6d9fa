#!/usr/bin/env bash
# Installs what building, testing, packaging and running the program need on Debian 12.
# (dpkg-dev and file: CPack's dependency list for the .deb comes from dpkg-shlibdeps.)
# Idempotent: installs only what is missing. Uses sudo when not run as root.
set -euo pipefail

packages=(
    build-essential cmake pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-serialbus-dev libqt6serialbus6
    fonts-dejavu-core fonts-liberation
    dpkg-dev file
)
if [ "${BSENSOR_WITH_X:-0}" = 1 ]; then
    packages+=(xvfb xauth x11-utils imagemagick)
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    as_root=(sudo)
fi
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
