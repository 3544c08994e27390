#!/usr/bin/env bash
# Installs what is missing and makes the Debian package in a build folder of its own,
# build/package (a Release build of the shipped programs only, hardened):
# build/package/kelvra_<version>_amd64.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
source scripts/env.sh
packaging/build_package.sh build/package
