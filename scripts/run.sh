#!/usr/bin/env bash
# Install what is missing, build kivo-devtool and run it with the given arguments.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/setup.sh"
"$here/build.sh" kivo-devtool
exec "$here/../build/src/kivo-devtool" "$@"
