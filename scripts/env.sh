# Sourced by the other scripts: the Node.js that scripts/node.sh fetched, when it did, comes
# first on PATH for the build and the tests.
if [[ -x "$(dirname "${BASH_SOURCE[0]}")/../.tools/node/bin/node" ]]; then
  PATH="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.tools/node/bin" && pwd):$PATH"
  export PATH
fi
