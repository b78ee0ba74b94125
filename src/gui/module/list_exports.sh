#!/usr/bin/env bash
# Write the dynamic list of what the executable exports for the window's module:
# the symbols the module leaves undefined, and the data objects (template and
# inline statics, vtables, type descriptions) it defines that the service code
# defines as well, so that both sides share one copy of each. Nothing else is
# exported, which keeps the dynamic loader's look-ups at start-up short.
#
#   list_exports.sh OUTPUT MODULE ARCHIVE...
set -euo pipefail
out=$1 module=$2
shift 2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The names the archives define (global or weak).
nm --defined-only -g "$@" 2>/dev/null | awk 'NF == 3 { print $3 }' | sort -u >"$tmp/defined"
# The module's undefined names, and its defined data objects and thread-local ones.
readelf -W --dyn-syms "$module" | awk '
  $1 ~ /^[0-9]+:$/ && $8 != "" {
    name = $8; sub(/@.*/, "", name)
    if ($7 == "UND" || $4 == "OBJECT" || $4 == "TLS") print name
  }' | sort -u >"$tmp/wanted"
{
  echo "{"
  comm -12 "$tmp/defined" "$tmp/wanted" | sed 's/.*/  "&";/'
  echo "};"
} >"$out.new"
mv "$out.new" "$out"
