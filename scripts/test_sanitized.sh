#!/usr/bin/env bash
# Build everything with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/ and run
# every test there: the service, command-line and window suites, and every program they start.
# A sanitizer report anywhere, in a test or in a child process a test runs, fails the run.
# Arguments go to ctest (for example -R debug to run a part of the suite).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
"$here/setup.sh"
"$here/setup_test_deps.sh"
KIVO_SANITIZE=1 "$here/build.sh"
cd "$root/build-asan"

# Reports go to files named by process, so that a report of a child process whose test only
# looks at its exit status or output is not lost; they are shown and counted at the end.
logs="$PWD/sanitizer-reports"
rm -rf "$logs"
mkdir -p "$logs"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:strict_string_checks=1:check_initialization_order=1:log_path=$logs/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$logs/ubsan"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"

status=0
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "${KIVO_TEST_JOBS:-$(nproc)}" --timeout 600 "$@" || status=$?

shopt -s nullglob
reports=("$logs"/*)
if ((${#reports[@]})); then
  for r in "${reports[@]}"; do
    echo "=== ${r#"$root"/}" >&2
    cat "$r" >&2
  done
  echo "test_sanitized: ${#reports[@]} sanitizer report(s), in build-asan/sanitizer-reports/" >&2
  status=1
fi
exit "$status"
