#!/usr/bin/env bash
# Launch time of the desktop program: from starting `Kelvra` to the moment its window receives
# "ui.ready" from the page, on an Xvfb display of its own. Each launch starts with a fresh
# configuration folder (the cache and data folders are fresh for the run and shared by its
# launches, as in a session); one untimed launch first brings the program and its
# libraries into the page cache. Prints every time, the median, the fastest and the slowest.
# Not a test.
# Usage: bench/launch/launch.sh [launches, default 7]
# Environment: KELVRA_BUILD (build folder, default build).
set -euo pipefail
cd "$(dirname "$0")/../.."
launches=${1:-7}
build=${KELVRA_BUILD:-build}
program=$build/kelvra/Kelvra
[[ -x $program ]] || { echo "missing $program: build first (scripts/build.sh)" >&2; exit 1; }
command -v Xvfb > /dev/null || { echo "missing Xvfb" >&2; exit 1; }
exec sh tests/support/with_xvfb.sh python3 bench/launch/launch_to_ready.py "$program" "$launches"
