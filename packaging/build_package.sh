#!/bin/sh
# Builds the Debian package in a build folder of its own: a Release build of what the package
# holds (no tests, no benchmarks) with Debian's build flags and full hardening (dpkg-buildflags:
# fortified calls, read-only relocations bound at start, stack protection), installed and packed
# by cpack. Writes kelvra_<version>_amd64.deb into that folder and prints its path.
# Usage: build_package.sh <build folder>
# A compiler launcher (ccache) is used when CMAKE_CXX_COMPILER_LAUNCHER names one.
set -eu
source=$(cd "$(dirname "$0")/.." && pwd)
build=$1
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# The package's programs are stripped: debug information would only cost build time.
export DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g
cppflags=$(cd "$source" && dpkg-buildflags --get CPPFLAGS)
cflags="$(cd "$source" && dpkg-buildflags --get CFLAGS) $cppflags"
cxxflags="$(cd "$source" && dpkg-buildflags --get CXXFLAGS) $cppflags"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKELVRA_TESTS=OFF -DKELVRA_BENCH=OFF -DKELVRA_TSAN=OFF \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
  -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
rm -f "$build"/kelvra_*_amd64.deb
cpack --config "$build/CPackConfig.cmake" -B "$build" >"$build/cpack.log" 2>&1 ||
  { cat "$build/cpack.log" >&2; exit 1; }
ls "$build"/kelvra_*_amd64.deb
