// Random transactions checked against a model of what is committed: the first test keeps one database open,
// the second compacts now and then and closes and loads the database again after every step.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <thread>
#include <vector>

#include "kdb/db_context/db_context.h"
#include "kdb/db_context/db_context_write.h"
#include "kdb/db_core.h"
#include "kdb/db_structure/db_box.h"
#include "kdb/db_sync.h"
#include "kdb/testing/test_db.h"

namespace kdb {
namespace {

using testing::run;
using Bytes = std::vector<uint8_t>;
using Model = std::map<uint32_t, Bytes>;

class TxnModelTest : public testing::TestDB {
 protected:
  template <class T>
  static void must(const T& r) {
    ASSERT_TRUE(r) << r.error().message();
  }

  uint64_t pick(uint64_t n) { return n == 0 ? 0 : rng() % n; }
  uint32_t pick_box(const Model& m) {
    auto it = m.begin();
    std::advance(it, pick(m.size()));
    return it->first;
  }
  Bytes random_bytes(size_t n) {
    Bytes b(n);
    for (auto& x : b) x = uint8_t(rng());
    return b;
  }

  // One transaction of a few random operations; committed (and synced when `may_sync`), or dropped and so
  // aborted.
  void transaction(bool may_sync) {
    auto txn = run(db->context());
    Model pending = model;
    std::map<uint32_t, DBBox> opened = boxes;
    int mode = int(pick(4));  // 0 abort, 1 commit, 2 and 3 commit and sync
    bool sync = may_sync && mode >= 2;
    run([&]() -> klib::Future<void> {
      auto l = co_await txn.lock();
      for (int ops = 1 + int(pick(4)); ops > 0; --ops) {
        int op = pending.empty() ? 0 : int(pick(5));
        if (op == 0) {
          uint64_t len = pick(700);
          auto created = co_await DBContextWrite::create_box(l, len);
          must(created);
          DBBox box(*created);
          uint32_t id = (*box.inner()->try_lock())->id;
          pending[id] = Bytes(len, 0);
          opened.insert_or_assign(id, box);
          continue;
        }
        uint32_t id = pick_box(pending);
        Bytes& want = pending[id];
        if (!opened.contains(id)) {
          auto entry = co_await DBCacheWrite::box_entry(*db, l.storage(), id);
          must(entry);
          opened.insert_or_assign(id, DBBox(*entry));
        }
        const DBBox& box = opened.at(id);
        if (op == 1) {
          uint64_t pos = pick(want.size() + 200);
          Bytes data = random_bytes(pick(400));
          must(co_await box.ensure_len(l, pos + data.size()));
          must(co_await box.write(l, pos, data));
          if (want.size() < pos + data.size()) want.resize(pos + data.size(), 0);
          std::copy(data.begin(), data.end(), want.begin() + pos);
        } else if (op == 2) {
          uint64_t len = pick(2 * want.size() + 300);
          must(co_await box.set_len(l, len));
          want.resize(len, 0);
        } else if (op == 3) {
          must(co_await DBContextWrite::remove_box(l, id));
          pending.erase(id);
        } else {
          Bytes got(want.size());
          must(co_await box.read(l, 0, got));
          EXPECT_EQ(got, want) << "box " << id << " inside the transaction, step " << steps;
        }
      }
      if (sync) must(co_await DBContextWrite::commit_and_sync(l));
    }());
    if (mode == 0) {
      drop(std::move(txn));
      for (auto& [id, box] : opened) {
        if (!model.contains(id)) boxes.erase(id);
      }
    } else {
      must(run(DBContextWrite::commit(std::move(txn))));
      model = std::move(pending);
      boxes = std::move(opened);
      std::erase_if(boxes, [&](const auto& e) { return !model.contains(e.first); });
    }
  }

  // Drops the transaction and waits until its abort has ended and released its id.
  void drop(DBContextWrite txn) {
    uint32_t id = txn.id();
    { DBContextWrite gone = std::move(txn); }
    ASSERT_TRUE(testing::aborted(*db, id));
  }

  // Every box reads as the model says, through a new transaction and through the read context.
  void check() {
    ASSERT_FALSE(db->dirty());
    auto txn = run(db->context());
    for (const auto& [id, want] : model) {
      Bytes got(want.size(), 0xEE), seen(want.size(), 0xEE);
      run([&]() -> klib::Future<void> {
        auto entry = co_await [&]() -> klib::Future<DBResult<DBBoxMetaHandle>> {
          auto l = co_await txn.lock();
          co_return co_await DBCacheWrite::box_entry(*db, l.storage(), id);
        }();
        must(entry);
        DBBox box(*entry);
        {
          auto l = co_await txn.lock();
          must(co_await box.read(l, 0, got));
        }
        DBContext ctx(*db);
        co_await ctx.lock_into();
        must(co_await box.read(ctx, 0, seen));
        EXPECT_EQ((*box.inner()->try_lock())->view_len(), want.size()) << "box " << id;
      }());
      ASSERT_EQ(got, want) << "box " << id << " after step " << steps;
      ASSERT_EQ(seen, want) << "box " << id << " after step " << steps;
    }
    must(run(DBContextWrite::commit(std::move(txn))));
  }

  // Merges free chunks and drops the free tail between two syncs, then points the open boxes at their
  // chunks again.
  void compact() {
    run([&]() -> klib::Future<void> {
      auto sm = co_await db->core().storage_lock().lock();
      must(co_await sync_write_cache(*db, *sm));
      must(sm->truncate_free_tail());
      must(sm->rearrange_chunks());
      must(co_await reload_box_parts(*db, *sm));
      must(co_await sync_write_cache(*db, *sm));
    }());
  }

  // Closes and loads the database again: closing flushes, so everything committed is still there.
  void reload() {
    db.reset();
    auto loaded = run(DB::load(DBOptions{}, dir.file("test.db")));
    ASSERT_TRUE(loaded) << "step " << steps << ": " << loaded.error().message();
    db = std::move(*loaded);
    boxes.clear();
  }

  std::mt19937_64 rng{7};
  Model model;
  std::map<uint32_t, DBBox> boxes;
  int steps = 0;
};

TEST_F(TxnModelTest, RandomTransactionsMatchTheModel) {
  for (steps = 0; steps < 300; ++steps) {
    transaction(/*may_sync=*/steps % 3 == 0);
    check();
    if (HasFatalFailure()) return;
  }
}

TEST_F(TxnModelTest, EveryStepSurvivesAReload) {
  ASSERT_NO_FATAL_FAILURE(compact());  // a new database becomes loadable with its first sync
  for (steps = 0; steps < 150; ++steps) {
    transaction(/*may_sync=*/true);
    if (pick(6) == 0) compact();
    reload();
    check();
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace kdb
