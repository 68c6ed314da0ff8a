#!/usr/bin/env bash
# Builds everything and runs every test twice: once in an optimised build, once under
# AddressSanitizer and UndefinedBehaviorSanitizer; then runs every fuzz target for 10 s, so a
# target that no longer builds or crashes at once is noticed; then runs the tests of the Windows
# build, cross-built beside those stages, under Wine. Installs what it needs first.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
. scripts/compiler-cache.sh

jobs=$(nproc)

# The Windows build (Qt and the libraries for it take about a quarter of an hour to cross-build
# where the cache has none) runs beside the Linux stages, at the lowest priority, on what their
# tests leave of the cores. Its own session, so that an early end of this script stops it too;
# an interrupted Qt build resumes where it stopped.
windows_build_log=$(mktemp)
setsid nice -n 19 scripts/build-windows.sh >"$windows_build_log" 2>&1 &
windows_build=$!
trap 'kill -- -"$windows_build" 2>/dev/null || true; rm -f "$windows_build_log"' EXIT

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "${compiler_cache[@]}" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
}

echo "== optimised build =="
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo

echo "== sanitizer build =="
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
run_suite build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINSTALLER_SANITIZE=ON

echo "== fuzz smoke run =="
scripts/fuzz.sh 10

echo "== Windows build (beside the stages above) and its tests under Wine =="
build_status=0
wait "$windows_build" || build_status=$?
cat "$windows_build_log"
[ "$build_status" -eq 0 ]
scripts/test-windows.sh
