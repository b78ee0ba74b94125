#!/usr/bin/env bash
# Print every report in a sanitizer-reports folder under its file name and say how many there
# are; fails when there is any. The sanitized test scripts call it after their run.
set -euo pipefail
dir="${1:?usage: show_sanitizer_reports.sh FOLDER}"
shopt -s nullglob
reports=("$dir"/*)
for r in "${reports[@]}"; do
  echo "=== $r" >&2
  cat "$r" >&2
done
if ((${#reports[@]})); then
  echo "${#reports[@]} sanitizer report(s) in $dir" >&2
  exit 1
fi
