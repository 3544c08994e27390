#!/usr/bin/env bash
# Quick start: installs what is missing, builds, and splits a small generated file with kelvrac.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
echo
echo "Splitting a small generated file with kelvrac (build/src/console/kelvrac/kelvrac):"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 3000000 /dev/urandom > "$work/sample.bin"
build/src/console/kelvrac/kelvrac "$work/sample.bin" --size 1MB --manifest -o "$work/pieces"
echo
ls -l "$work/pieces"
echo
echo "Run every test with: scripts/test.sh"
