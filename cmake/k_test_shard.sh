#!/usr/bin/env bash
# k_test_shard.sh <shards> <index> <test executable> [arguments...]: runs one shard of a GoogleTest executable
# in one process: of its cases in listed order, number <index> and every <shards>th after it.
#
# GoogleTest's own sharding is not used: its variables (GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX) pass on to the
# processes that a test starts from the same executable to run one named case, which would then look for that
# case in their shard and, in all shards but the first, run nothing.
set -euo pipefail
shards=$1 index=$2 exe=$3
shift 3
# A suite's line starts in the first column ("Suite." or "Suite.  # TypeParam = ..."), its cases' lines with
# two spaces ("  Case" or "  Case/0  # GetParam() = ...").
cases=$("$exe" --gtest_list_tests | awk -v n="$shards" -v i="$index" '
  /^[^ ]/ { suite = $1; next }
  /^  / { if (count++ % n == i) printf "%s%s%s", (found++ ? ":" : ""), suite, $1 }')
if [ -z "$cases" ]; then
  echo "no case falls in shard $index of $shards"
  exit 0
fi
exec "$exe" "--gtest_filter=$cases" "$@"
