#!/usr/bin/env bash
# Quick start: installs what is missing and builds; then starts the desktop program where a
# display exists, or else splits a small generated file with kelvrac and rebuilds it from its
# first piece with morvelc.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" && -x build/src/desktop/app/Kelvra ]]; then
  echo "Starting Kelvra (build/src/desktop/app/Kelvra)"
  exec build/src/desktop/app/Kelvra "$@"
fi
echo
echo "Splitting a small generated file with kelvrac (build/src/console/kelvrac/kelvrac):"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 3000000 /dev/urandom > "$work/sample.bin"
build/src/console/kelvrac/kelvrac "$work/sample.bin" --size 1MB --manifest -o "$work/pieces"
echo
ls -l "$work/pieces"
echo
echo "Rebuilding it from its first piece with morvelc (build/src/console/morvelc/morvelc):"
build/src/console/morvelc/morvelc "$work/pieces/disk1.kvd" -o "$work/rebuilt.bin" -n
cmp "$work/sample.bin" "$work/rebuilt.bin" && echo "The rebuilt file is identical to the original."
echo
echo "Run every test with: scripts/test.sh"
