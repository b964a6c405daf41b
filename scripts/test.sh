#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: a plain build, then the tests again
# under AddressSanitizer + UndefinedBehaviorSanitizer, and the concurrency-heavy libraries under
# ThreadSanitizer. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
# Libraries whose tests also run under ThreadSanitizer.
tsan_libs="klib kdb"

# Window and GPU tests need an X display; give them a private one.
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null; then
  Xvfb :97 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
  export DISPLAY=:97
fi

# build_and_test <dir> <label> <targets or "all"> [cmake args...]
build_and_test() {
  local dir=$1 label=$2 targets=$3
  shift 3
  echo "=== $label ==="
  cmake -S . -B "$dir" -G Ninja -Wno-dev "$@" >/dev/null
  if [ "$targets" = all ]; then
    cmake --build "$dir" -j "$jobs"
  else
    # shellcheck disable=SC2086
    cmake --build "$dir" -j "$jobs" --target $targets
  fi
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 900
}

# The kill test of kdb's transactions runs its full 1,000 runs in the plain build only.
KDB_CRASH_RUNS=1000 build_and_test build "plain build" all
LSAN_OPTIONS="suppressions=$PWD/scripts/lsan_suppressions.txt" \
build_and_test build-asan "AddressSanitizer + UndefinedBehaviorSanitizer" all \
  -DK_SANITIZE=address -DK_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
tsan_targets=""
for lib in $tsan_libs; do tsan_targets+="${lib}_test "; done
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
build_and_test build-tsan "ThreadSanitizer" "$tsan_targets" \
  -DK_SANITIZE=thread -DK_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug "-DK_TEST_LIBS=${tsan_libs// /;}"
