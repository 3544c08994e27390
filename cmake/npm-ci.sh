#!/bin/sh
# Installs an npm project's pinned packages from its committed lock file (npm ci), unless the
# lock file is unchanged since the last install. Never downloads a browser.
# Usage: npm-ci.sh <project folder>
set -eu
cd "$1"
if [ -d node_modules ] && cmp -s package-lock.json node_modules/.installed-lock; then
  exit 0
fi
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
cp package-lock.json node_modules/.installed-lock
