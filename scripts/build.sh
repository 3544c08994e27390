#!/usr/bin/env bash
# Configures (once) and builds everything into build/ with Ninja, on every core.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
build_type=${KELVRA_BUILD_TYPE:-RelWithDebInfo}
werror=OFF
[[ -n "${CI:-}" ]] && werror=ON
if [[ ! -f build/build.ninja ]]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DKELVRA_WERROR="$werror" >/dev/null
fi
cmake --build build --parallel "$(nproc)"
