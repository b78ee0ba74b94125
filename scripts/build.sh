#!/usr/bin/env bash
# Configure (once) and build the given targets in build/.
# KIVO_JOBS limits the parallel compile jobs; ccache is used when it is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ! -f build/build.ninja ]]; then
  launcher=()
  command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
fi
export CCACHE_BASEDIR="$PWD"
ninja -C build --quiet ${KIVO_JOBS:+-j "$KIVO_JOBS"} "$@" >&2  # keep standard output for the program run after it
