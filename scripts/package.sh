#!/usr/bin/env bash
# Installs what is missing, builds, and makes the Debian package from the install rules:
# build/package/kelvra_<version>_amd64.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
source scripts/env.sh
scripts/build.sh
cpack --config build/CPackConfig.cmake -B build/package
ls build/package/kelvra_*_amd64.deb
