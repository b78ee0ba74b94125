#!/usr/bin/env bash
# Build the service and command-line suites with ThreadSanitizer in build-tsan/ and run them,
# with every program they start: a data race, a use of freed memory between threads, a lock
# taken in two orders or a signal-unsafe call in a handler anywhere fails the run. The window's
# suite stays out (Qt is not instrumented). Besides each test once, the task-event channel,
# the async primitives and the renderer run many times over, in parallel with the rest.
# Arguments go to ctest (for example -R debug to run a part of the suite).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
"$here/setup.sh"
"$here/setup_test_deps.sh"
KIVO_SANITIZE=thread "$here/build.sh" kivo_service_tests kivo_cli_tests
cd "$root/build-tsan"

# Reports are written to files named by process, so that one in a child process whose test only
# looks at its exit status or output is not lost; a process that reported ends with status 66.
# The run goes on after a report, so that one run shows every race; they are shown and counted
# at the end. Suppressions cover only races inside libraries that are not instrumented.
logs="$PWD/sanitizer-reports"
rm -rf "$logs"
mkdir -p "$logs"
export TSAN_OPTIONS="halt_on_error=0:exitcode=66:second_deadlock_stack=1:log_path=$logs/tsan:suppressions=$root/tests/tsan.supp"

rm -f Testing/Temporary/LastTest.log
status=0
ctest --output-on-failure -j "${KIVO_TEST_JOBS:-$(nproc)}" --timeout 900 "$@" || status=$?
"$here/list_skipped_tests.sh" Testing/Temporary/LastTest.log

"$here/show_sanitizer_reports.sh" "$logs" || status=1
exit "$status"
