#!/usr/bin/env bash
# Builds and makes the Debian package from the install rules: build/package/kelvra_<version>_amd64.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
cpack --config build/CPackConfig.cmake -B build/package
ls build/package/kelvra_*_amd64.deb
