#!/usr/bin/env bash
# Install what is missing, build everything and run every test.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/setup.sh"
"$here/setup_test_deps.sh"
"$here/build.sh"
cd "$here/../build"
rm -f Testing/Temporary/LastTest.log
status=0
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)" --timeout 300 || status=$?
"$here/list_skipped_tests.sh" Testing/Temporary/LastTest.log
exit "$status"
