#!/usr/bin/env bash
# Quick start: installs what is missing and builds; then starts the desktop program where a
# display exists, or else splits a small generated file with kelvrac and rebuilds it from its
# first piece with morvelc.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
source scripts/env.sh
scripts/build.sh
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" && -x build/kelvra/Kelvra ]]; then
  echo "Starting Kelvra (build/kelvra/Kelvra)"
  exec build/kelvra/Kelvra "$@"
fi
echo
echo "Splitting a small generated file with kelvrac (build/kelvra/kelvrac):"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 3000000 /dev/urandom > "$work/sample.bin"
build/kelvra/kelvrac "$work/sample.bin" --size 1MB --manifest -o "$work/pieces"
echo
ls -l "$work/pieces"
echo
echo "Rebuilding it from its first piece with morvelc (build/kelvra/morvelc):"
build/kelvra/morvelc "$work/pieces/disk1.kvd" -o "$work/rebuilt.bin" -n
cmp "$work/sample.bin" "$work/rebuilt.bin" && echo "The rebuilt file is identical to the original."
echo
echo "Run every test with: scripts/test.sh"
