#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: a plain build, then the tests again
# under AddressSanitizer + UndefinedBehaviorSanitizer, and the concurrency-heavy libraries under
# ThreadSanitizer. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

# The plain stage builds everything, the benchmarks too (it does not run them).
bash scripts/install-deps.sh game test bench

jobs=$(nproc)
# Libraries whose tests also run under ThreadSanitizer, real-window suites included: the runtime, the database,
# the GPU layer's polls, the shell's wakes, the toolkit (font loader, UI timer, resize and poll threads, async
# widget calls), the sound mixer and the game (job queues, the world lock, thumbnail and search workers).
tsan_libs="klib kdb kgpu kshell kgui kmedia knockrow"
# Left out there: the suites that start the game program and drive it through real X input (the journeys);
# the other two stages run them.
tsan_skipped="Journey*:GameProgramXvfb*"

# Window and GPU tests need an X display. Without one, a private Xvfb display is a requirement: those tests
# must run, not skip. Xvfb picks a free display number itself and reports it once it accepts connections.
# -noreset: by default the server resets whenever its last client leaves, and a test connecting during that
# reset is refused (SDL then falls back to its offscreen driver and the window test fails).
if [ -z "${DISPLAY:-}" ]; then
  if ! command -v Xvfb >/dev/null; then
    echo "test.sh: DISPLAY is not set and Xvfb is not installed (scripts/install-deps.sh test installs it)" >&2
    exit 1
  fi
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$display_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null || true; rm -f "$display_file"' EXIT
  for _ in $(seq 100); do
    [ -s "$display_file" ] && break
    kill -0 $xvfb_pid 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$display_file" ]; then
    echo "test.sh: Xvfb did not start" >&2
    exit 1
  fi
  export DISPLAY=":$(head -n1 "$display_file")"
  echo "Xvfb on display $DISPLAY"
fi

# build_and_test <dir> <label> <targets> [cmake args...]: configures, builds the targets and runs the tests
# of that build. Each stage prints its wall time.
build_and_test() {
  local dir=$1 label=$2 targets=$3
  shift 3
  echo "=== $label ==="
  local start=$SECONDS
  cmake -S . -B "$dir" -G Ninja -Wno-dev "$@" >/dev/null
  # shellcheck disable=SC2086
  cmake --build "$dir" -j "$jobs" --target $targets
  # CTest starts the longest tests first: a fresh build has no cost data of its own, so it starts from the last
  # stage's figures, or on the first from scripts/ctest_costs.txt (docs/BUILDING.md). (Of a name given twice
  # CTest keeps the later figure: the measured one.)
  local costs="$dir/Testing/Temporary/CTestCostData.txt"
  if [ ! -s "$costs" ]; then
    mkdir -p "$(dirname "$costs")"
    { cat scripts/ctest_costs.txt; [ -z "${last_costs:-}" ] || sed '/^---$/,$d' "$last_costs"; } >"$costs"
  fi
  # A failing test does not stop the stages after it: each stage reports its own failures, and the script
  # exits non-zero at the end.
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 900 || failed_stages+=("$label:$dir")
  last_costs=$costs
  # The three builds take most of a small disk; when one fails with "No space left on device", the free space
  # after each stage shows which stage filled it.
  echo "=== $label: $((SECONDS - start)) s, $(df -h --output=avail . | tail -n1 | tr -d ' ') left on the disk ==="
}
failed_stages=()

# Line tables only (-g1): they serve backtraces and sanitizer reports. The sanitizer builds stay unoptimised
# (-O0). Why, with the figures: docs/BUILDING.md.
optimised_flags="-O2 -g1 -DNDEBUG"
optimised=("-DCMAKE_C_FLAGS_RELWITHDEBINFO=$optimised_flags" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$optimised_flags")
debug=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1)

# Every target's sources are compiled in batches of 16, one compiler run per batch (CMake's unity build); a
# batch is one translation unit, so the file-local names of a target's sources must not clash
# (docs/BUILDING.md).
unity=(-DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16)

# CTest runs each test executable as 8 shards of its cases, each one process, instead of one process per case:
# starting the executable costs more than most cases (docs/BUILDING.md).
shards=(-DK_TEST_SHARDS=8)

# The plain build builds everything (benchmarks and tools too); the kill test of kdb's transactions runs its
# full 1,000 runs in it only.
KDB_CRASH_RUNS=1000 build_and_test build "plain build" all "${optimised[@]}" "${unity[@]}" "${shards[@]}"
# The sanitizer builds compile only the test executables they run (k_tests: every library's).
sanitizer=(-DK_BENCH=OFF "${debug[@]}" "${shards[@]}" "${unity[@]}")
LSAN_OPTIONS="suppressions=$PWD/scripts/lsan_suppressions.txt" \
build_and_test build-asan "AddressSanitizer + UndefinedBehaviorSanitizer" k_tests \
  -DK_SANITIZE=address "${sanitizer[@]}"
tsan_targets=""
for lib in $tsan_libs; do tsan_targets+="${lib}_test "; done
# The suppressions name only uninstrumented system libraries (scripts/tsan_suppressions.txt).
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan_suppressions.txt" \
GTEST_FILTER="-$tsan_skipped" \
build_and_test build-tsan "ThreadSanitizer" "$tsan_targets" \
  -DK_SANITIZE=thread "${sanitizer[@]}" "-DK_TEST_LIBS=${tsan_libs// /;}"
# A failing shard's output can run to thousands of lines, and a CI log keeps only its head and tail: the failures
# themselves (assertions, sanitizer reports, time-outs) are repeated last, from each failed stage's CTest log.
if [ ${#failed_stages[@]} -gt 0 ]; then
  for stage in "${failed_stages[@]}"; do
    echo "=== failures in ${stage%%:*} ===" >&2
    grep -E -B2 -A10 ': Failure$|^\[  FAILED  \] [^ ]+ \(|ERROR: [A-Za-z]+Sanitizer|runtime error:|\*\*\*Timeout' \
      "${stage#*:}/Testing/Temporary/LastTest.log" | head -n 300 >&2 || true
  done
  printf 'test.sh: tests failed in: %s\n' "$(printf '%s, ' "${failed_stages[@]%%:*}" | sed 's/, $//')" >&2
  exit 1
fi
