#!/usr/bin/env bash
# Installs the built library into a fresh prefix, builds the host example
# against the installed package with CMake, and runs it.
# Usage: installexample.sh BUILD_DIR EXAMPLE_DIR LIBDIR [EXTRA_CXX_FLAGS]
# where LIBDIR is the library folder relative to the prefix.
set -euo pipefail
build=$1
example=$2
libdir=$3
flags=${4:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null

# Everything a host needs is in the prefix: the library with its links,
# the headers, the programs, the reference of the device types and both
# package descriptions.
for path in "$libdir/libQuarn.so" "$libdir/libQuarn.so.5" include/quarn/quarn_export.h \
            include/quarn/manager/devicemanager.h include/quarn/model/basedevice.h \
            bin/quarn-run bin/quarn-config-upgrade share/doc/quarn/device-types.md \
            "$libdir/cmake/Quarn/QuarnConfig.cmake" "$libdir/cmake/Quarn/QuarnConfigVersion.cmake" \
            "$libdir/pkgconfig/quarn.pc"; do
  if [ ! -e "$work/prefix/$path" ]; then
    echo "not installed: $path" >&2
    exit 1
  fi
done
[ "$(readlink "$work/prefix/$libdir/libQuarn.so")" = libQuarn.so.5 ]
includes=$(PKG_CONFIG_PATH="$work/prefix/$libdir/pkgconfig" pkg-config --variable=includedir quarn)
[ -f "$includes/manager/devicemanager.h" ]

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S "$example" -B "$work/build" -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_CXX_FLAGS="$flags" \
  "${launcher[@]}" >/dev/null
cmake --build "$work/build" >/dev/null

# The installed programs start from the prefix alone.
"$work/prefix/bin/quarn-config-upgrade" --help >/dev/null

mkdir "$work/run"
cp "$example/clock.yml" "$work/run/"
HOME="$work/run" "$work/build/quarn-host" "$work/run/clock.yml" | tee "$work/out"
grep -q "^tick 3 at" "$work/out"
