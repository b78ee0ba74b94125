#!/usr/bin/env bash
# Write the dynamic list of what the executable exports: for the window's module,
# the symbols it leaves undefined and the data objects (template and inline statics,
# vtables, type descriptions) it defines that the service code defines as well, so
# that both sides share one copy of each; and every global symbol of the archives
# given with --all (the C++ library linked into the executable), so that the
# libraries the window loads bind to that one copy too. Nothing else is exported.
#
#   list_exports.sh OUTPUT MODULE [--all ARCHIVE]... ARCHIVE...
set -euo pipefail
out=$1 module=$2
shift 2
whole=() archives=()
while (($#)); do
  if [[ $1 == --all ]]; then
    whole+=("$2")
    shift 2
  else
    archives+=("$1")
    shift
  fi
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
globals() { nm --defined-only -g "$@" 2>/dev/null | awk 'NF == 3 { print $3 }' | sort -u; }
globals "${archives[@]}" >"$tmp/defined"
# The module's undefined names, and its defined data objects and thread-local ones.
readelf -W --dyn-syms "$module" | awk '
  $1 ~ /^[0-9]+:$/ && $8 != "" {
    name = $8; sub(/@.*/, "", name)
    if ($7 == "UND" || $4 == "OBJECT" || $4 == "TLS") print name
  }' | sort -u >"$tmp/wanted"
comm -12 "$tmp/defined" "$tmp/wanted" >"$tmp/list"
if ((${#whole[@]})); then globals "${whole[@]}" >>"$tmp/list"; fi
{
  echo "{"
  sort -u "$tmp/list" | sed 's/.*/  "&";/'
  echo "};"
} >"$out.new"
mv "$out.new" "$out"
