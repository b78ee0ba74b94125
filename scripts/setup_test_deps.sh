#!/usr/bin/env bash
# Packages from the npm registry that tests drive for real (schema generation),
# installed once into a cache outside the repository.
set -euo pipefail
cache="${KIVO_TEST_NPM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kivo-devtool-test-npm}"
stamp="$cache/.installed-v2"
if [[ -f "$stamp" ]]; then exit 0; fi
mkdir -p "$cache"
cd "$cache"
[[ -f package.json ]] || echo '{"name":"kivo-test-deps","private":true}' > package.json
npm install --silent --no-audit --no-fund jiti@2 "zod@>=4.2 <5" >/dev/null
touch "$stamp"
