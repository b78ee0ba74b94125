#!/usr/bin/env bash
# Configure (once) and build the given targets in build/, with KIVO_SANITIZE=1 in build-asan/
# with AddressSanitizer and UndefinedBehaviorSanitizer, or with KIVO_SANITIZE=thread in
# build-tsan/ with ThreadSanitizer.
# KIVO_WERROR=1 makes warnings in the project's own code errors (CI sets it), KIVO_WERROR=0
# turns that off again; unset, the folder keeps what it was configured with.
# KIVO_JOBS limits the parallel compile jobs; ccache is used when it is installed.
# Everything this prints goes to standard error: standard output is left to the program that
# scripts/run.sh starts after it.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
config=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [[ "${KIVO_SANITIZE:-0}" == 1 ]]; then
  # -O1 keeps the instrumented tests quick without the compile time of -O2; line tables are
  # enough for the reports' stack traces. Assertions stay on.
  dir=build-asan
  config=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" -DKIVO_SANITIZE=ON)
elif [[ "${KIVO_SANITIZE:-0}" == thread ]]; then
  # The same trade as above. The window's tests stay out: Qt itself is not instrumented, so
  # the races seen there would be the sanitizer's guesses.
  dir=build-tsan
  config=(-DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" -DKIVO_SANITIZE=thread
    -DKIVO_BUILD_GUI_TESTS=OFF)
elif [[ "${KIVO_SANITIZE:-0}" != 0 ]]; then
  echo "build: KIVO_SANITIZE is 1 (address) or thread, not ${KIVO_SANITIZE}" >&2
  exit 2
fi
werror=()
case "${KIVO_WERROR:-}" in
  1) werror=(-DKIVO_WERROR=ON) ;;
  0) werror=(-DKIVO_WERROR=OFF) ;;
esac
if [[ ! -f "$dir/build.ninja" ]]; then
  echo "build: configuring $dir/" >&2
  command -v ccache >/dev/null 2>&1 && config+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S . -B "$dir" -G Ninja "${config[@]}" "${werror[@]}" >/dev/null
elif ((${#werror[@]})) && ! grep -qx "KIVO_WERROR:BOOL=${werror[0]#-DKIVO_WERROR=}" "$dir/CMakeCache.txt"; then
  cmake -S . -B "$dir" "${werror[@]}" >/dev/null
fi
# Without KIVO_JOBS, as many jobs as the cores allow and the free memory holds: an instrumented
# compile of the Asio and Beast sources takes up to about 1.6 GB.
if [[ -z "${KIVO_JOBS:-}" && -r /proc/meminfo ]]; then
  per_job_kb=1100000
  [[ "$dir" == build-asan || "$dir" == build-tsan ]] && per_job_kb=1800000
  avail_kb=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo)
  jobs=$(( $(nproc) + 2 ))
  if [[ -n "$avail_kb" ]] && (( avail_kb / per_job_kb < jobs )); then
    jobs=$(( avail_kb / per_job_kb ))
    (( jobs < 1 )) && jobs=1
  fi
  KIVO_JOBS=$jobs
fi
export CCACHE_BASEDIR="$PWD"
cd "$dir"
ninja ${KIVO_JOBS:+-j "$KIVO_JOBS"} "$@" >&2
