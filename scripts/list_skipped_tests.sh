#!/usr/bin/env bash
# Print each test that skipped itself, with its reason, from a ctest log (LastTest.log). A
# skip counts as a pass in ctest's totals; on a machine with the setup installed a skip
# means something the test needs is missing, and it has to be seen.
set -euo pipefail
log="${1:?usage: list_skipped_tests.sh Testing/Temporary/LastTest.log}"
[[ -f "$log" ]] || exit 0
# Google Test writes "file:line: Skipped", the reason on the lines after it, then
# "[  SKIPPED ] Suite.Name".
awk '
  /^\[ RUN      \] / { reason = ""; collecting = 0; next }
  /: Skipped$/ { collecting = 1; reason = ""; next }
  /^\[  SKIPPED \] [^ ]+ \(/ {
    name = $4
    if (!(name in seen)) { seen[name] = 1; order[++n] = name; why[name] = reason }
    collecting = 0; next
  }
  collecting && /^\[/ { collecting = 0 }
  collecting && NF == 0 { next }
  collecting { reason = reason (reason == "" ? "" : " ") $0 }
  END {
    if (n == 0) exit
    printf "%d test(s) skipped:\n", n > "/dev/stderr"
    for (i = 1; i <= n; ++i) printf "  %s: %s\n", order[i], (why[order[i]] == "" ? "(no reason given)" : why[order[i]]) > "/dev/stderr"
  }
' "$log"
