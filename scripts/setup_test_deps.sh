#!/usr/bin/env bash
# Packages from the npm registry that tests drive for real (schema generation),
# installed once into a cache outside the repository. Each package set has a
# folder of its own, so that a checkout wanting another set never replaces it;
# the set is installed beside its folder and moved in when complete.
set -euo pipefail
base="${KIVO_TEST_NPM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kivo-devtool-test-npm}"
cache="$base/jiti2-zod4"
if [[ -f "$cache/node_modules/zod/package.json" && -f "$cache/node_modules/jiti/package.json" ]]; then exit 0; fi
mkdir -p "$base"
work="$(mktemp -d "$base/.install-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
echo '{"name":"kivo-test-deps","private":true}' > package.json
npm install --silent --no-audit --no-fund jiti@2 "zod@>=4.2 <5" >/dev/null
rm -rf "$cache"
mv -T "$work" "$cache"
trap - EXIT
