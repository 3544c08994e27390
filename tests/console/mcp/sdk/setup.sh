#!/bin/sh
# Prepares the SDK suites in the build folder: copies the package files and the tests, then
# installs the pinned packages from the committed lock file (npm ci) unless the lock file is
# unchanged since the last install.
# Usage: setup.sh <source folder> <build folder>
set -eu
src=$1
dst=$2
mkdir -p "$dst"
cp "$src/package.json" "$src/package-lock.json" "$src"/*.mjs "$dst/"
if [ -d "$dst/node_modules" ] && cmp -s "$src/package-lock.json" "$dst/.installed-lock"; then
  exit 0
fi
cd "$dst"
npm ci --no-audit --no-fund --loglevel=error
cp package-lock.json .installed-lock
