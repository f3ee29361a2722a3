#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, then configures and builds.
# Idempotent: when every package is present it only (re)builds.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential
  cmake
  pkg-config
  ccache
  qtbase5-dev
  qtbase5-dev-tools
  qtdeclarative5-dev
  qml-module-qtquick2
  libqt5serialport5-dev
  libqt5serialbus5-dev
  libqt5serialbus5-plugins
  qtmultimedia5-dev
  libyaml-cpp-dev
  libyaml-dev
  libboost-dev
  socat
  python3-nmea2
  dbus
  python3-dbusmock
  zlib1g-dev
  libssl-dev
  python3-serial
  python3-serial-asyncio
  python3-pymodbus
  mbpoll
  python3-crcmod
  python3-yaml
  python3-can
  pulseaudio
  pulseaudio-utils
  libqt5multimedia5-plugins
  iproute2
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo}
cmake --build "$BUILD_DIR" -j"$(nproc)"
