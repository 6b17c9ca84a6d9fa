#!/usr/bin/env bash
# Installs what building, testing, packaging and running the program need on Debian 12.
# (dpkg-dev and file: CPack's dependency list for the .deb comes from dpkg-shlibdeps;
# help2man makes the manual pages, lintian checks the package.)
# (libsocketcan-dev: the bit rate of a SocketCAN interface; libsocketcan2 also lets Qt's
# SocketCAN plugin read the bus state.)
# (qt6-websockets-dev, libqt6opengl6-dev: the CMake files of the HTTP server and Charts
# packages need those of WebSockets and OpenGL, which the packages do not depend on.)
# (chromium, chromium-driver: the web view's tests in a real browser, headless; prometheus:
# promtool, which checks the /metrics page.)
# Idempotent: installs only what is missing. Uses sudo when not run as root.
set -euo pipefail

packages=(
    build-essential cmake pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-serialbus-dev libqt6serialbus6
    qt6-httpserver-dev qt6-websockets-dev qt6-charts-dev libqt6opengl6-dev libxkbcommon-dev
    libqt6sql6-sqlite libsqlite3-dev sqlite3
    libmosquitto-dev mosquitto mosquitto-clients rapidjson-dev
    libsocketcan-dev libsocketcan2
    fonts-dejavu-core fonts-liberation
    dpkg-dev file help2man lintian
    chromium chromium-driver prometheus
)
if [ "${BSENSOR_WITH_X:-0}" = 1 ]; then
    packages+=(xvfb xauth x11-utils imagemagick)
fi
# scripts/run-vm-tests.sh: Debian's kernel under qemu and the CAN tools, for the tests on a real
# kernel CAN stack.
if [ "${BSENSOR_WITH_VM:-0}" = 1 ]; then
    packages+=(qemu-system-x86 linux-image-amd64 busybox-static can-utils iproute2 kmod cpio)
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
# INITRD=No: the kernel package would build an initramfs for this machine, minutes of work on
# two cores for an image nothing boots (the VM brings its own small one).
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive INITRD=No \
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
