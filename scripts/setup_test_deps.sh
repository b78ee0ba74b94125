#!/usr/bin/env bash
# Packages from the npm registry that tests drive for real, installed once into a
# cache outside the repository: jiti and zod for schema generation, the official
# MCP TypeScript SDK as the client of the MCP server. Each package set has a
# folder of its own, so that a checkout wanting another set never replaces it;
# a set is installed beside its folder and moved in when complete.
set -euo pipefail
base="${KIVO_TEST_NPM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kivo-devtool-test-npm}"

# install_set FOLDER MARKER... -- PACKAGE...: install the packages into FOLDER
# unless every MARKER (a path below node_modules) is already there.
install_set() {
  local folder="$1"; shift
  local markers=()
  while [[ "$1" != "--" ]]; do markers+=("$1"); shift; done
  shift
  local cache="$base/$folder" missing=0
  for m in "${markers[@]}"; do [[ -f "$cache/node_modules/$m" ]] || missing=1; done
  [[ $missing == 1 ]] || return 0
  mkdir -p "$base"
  local work
  work="$(mktemp -d "$base/.install-XXXXXX")"
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && echo '{"name":"kivo-test-deps","private":true}' > package.json &&
    npm install --silent --no-audit --no-fund "$@" >/dev/null)
  rm -rf "$cache"
  mv -T "$work" "$cache"
  trap - EXIT
}

install_set jiti2-zod4 zod/package.json jiti/package.json -- jiti@2 "zod@>=4.2 <5"
install_set mcp-sdk1 @modelcontextprotocol/sdk/package.json zod/package.json -- "@modelcontextprotocol/sdk@1" "zod@>=4.2 <5"
