#!/usr/bin/env bash
# The test command: builds everything, runs every test (unit tests, and whole-program tests
# against a private rsyslogd), then runs the unit tests again in a build under
# AddressSanitizer and UndefinedBehaviorSanitizer, and finally the fuzz targets for a bounded
# time.  Installs the packages it needs when they are missing.  Fails when the tests left an
# untracked or changed file in the checkout: tests work in temporary directories only.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)

. scripts/needPackages.sh
need_packages "${build_packages[@]}" "${syslog_packages[@]}" faketime:faketime clang++:clang \
  strace:strace promtool:prometheus

echo "== build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
echo "== tests"
ctest --test-dir build --output-on-failure

echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTMS_SANITIZE=ON -DTMS_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan -L unit --output-on-failure

if [ -x scripts/fuzz.sh ]; then
  echo "== fuzz targets"
  scripts/fuzz.sh "${TMS_FUZZ_SECONDS:-30}"
fi

# Tests and fuzz runs write only into temporary directories and the ignored build folders.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "== checkout untouched"
  left=$(git status --porcelain)
  if [ -n "$left" ]; then
    echo "the tests left files in the checkout:" >&2
    echo "$left" >&2
    exit 1
  fi
fi
