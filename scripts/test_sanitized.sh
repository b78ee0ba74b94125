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

# Memory errors, leaks and undefined behaviour are written to files named by process, so that a
# report of a child process whose test only looks at its exit status or output is not lost;
# they are shown and counted at the end. Each ends its process with status 86, which no test
# expects of a program it runs. (The undefined-behaviour checker takes its log_path through
# tests/sanitizer/ubsan_log_path.cpp; a report it writes to standard error all the same is
# still found in the test log.)
logs="$PWD/sanitizer-reports"
rm -rf "$logs"
mkdir -p "$logs"
export ASAN_OPTIONS="halt_on_error=1:exitcode=86:detect_leaks=1:strict_string_checks=1:check_initialization_order=1:log_path=$logs/asan"
export UBSAN_OPTIONS="halt_on_error=1:exitcode=86:print_stacktrace=1:log_path=$logs/ubsan"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"

rm -f Testing/Temporary/LastTest.log
status=0
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "${KIVO_TEST_JOBS:-$(nproc)}" --timeout 600 "$@" || status=$?

"$here/list_skipped_tests.sh" Testing/Temporary/LastTest.log

"$here/show_sanitizer_reports.sh" "$logs" || status=1
undefined=0
if [[ -f Testing/Temporary/LastTest.log ]]; then
  undefined=$(grep -cE '^[^ ]+:[0-9]+:[0-9]+: runtime error: ' Testing/Temporary/LastTest.log || true)
fi
if ((undefined)); then
  echo "test_sanitized: $undefined undefined-behaviour report(s) in build-asan/Testing/Temporary/LastTest.log" >&2
  status=1
fi
exit "$status"
