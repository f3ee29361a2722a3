#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, then configures and builds.
# Idempotent: when every package is present it only (re)builds.
# With --program, only what the library and its programs need: the packages
# that build and run them, and the library, quarn-run and the other programs
# without the tests and benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."

program_only=false
case "${1:-}" in
  "") ;;
  --program) program_only=true ;;
  *) echo "usage: scripts/setup.sh [--program]" >&2; exit 2 ;;
esac

# What builds and runs the library and its programs.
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
  zlib1g-dev
  libssl-dev
  libqt5multimedia5-plugins
)
# What the tests and benchmarks use besides.
test_packages=(
  socat
  python3-nmea2
  dbus
  python3-dbusmock
  python3-serial
  python3-serial-asyncio
  python3-pymodbus
  mbpoll
  python3-crcmod
  python3-yaml
  python3-can
  pulseaudio
  pulseaudio-utils
  iproute2
)
if ! $program_only; then
  packages+=("${test_packages[@]}")
fi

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
# Both options are given every time: a build folder set up by one form is
# turned into the other.
if $program_only; then
  with_tests=OFF
else
  with_tests=ON
fi
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
  -DQUARN_BUILD_TESTS=$with_tests -DQUARN_BUILD_BENCHMARKS=$with_tests
cmake --build "$BUILD_DIR" -j"$(nproc)"
