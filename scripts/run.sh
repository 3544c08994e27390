#!/usr/bin/env bash
# Quick start: installs what is missing, builds, and runs the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
echo
echo "Built into build/:"
find build -maxdepth 2 -type f -perm -u+x \( -name '*_test' -o -name '*_bench' \) -printf '  %P\n' | sort
echo
echo "No user-facing program exists yet; the engine library is covered by the tests."
echo "Run every test with: scripts/test.sh"
