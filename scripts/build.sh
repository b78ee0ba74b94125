#!/usr/bin/env bash
# Configure (once) and build the given targets in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ! -f build/build.ninja ]]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
ninja -C build --quiet "$@" >&2  # keep standard output for the program run after it
