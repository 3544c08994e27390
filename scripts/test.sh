#!/usr/bin/env bash
# Quick start: installs what is missing, builds, and runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
source scripts/env.sh
scripts/build.sh
ctest --test-dir build --parallel "$(nproc)" --output-on-failure --timeout 900 "$@"
