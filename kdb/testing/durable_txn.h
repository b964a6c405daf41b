#pragma once

#include <utility>

#include "kdb/db.h"
#include "kdb/db_context/db_context_write.h"
#include "kdb/testing/bench_peers.h"
#include "kdb/testing/test_db.h"
#include "klib/task/future.h"

namespace kdb::testing {

// One write transaction on the calling thread: `work(locked)` writes through it, then it is committed and
// synced, so that its writes are in the file when this returns. Any failure stops the benchmark.
template <class Work>
void durable_txn(DB& db, Work work) {
  run([&]() -> klib::Future<void> {
    auto txn = co_await db.context();
    {
      auto l = co_await txn.lock();
      co_await work(l);
      must(co_await DBContextWrite::commit_and_sync(l));
    }
    must(co_await DBContextWrite::commit(std::move(txn)));
  }());
}

}  // namespace kdb::testing
