#include "kdb/db_context/db_context_write.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <tuple>
#include <vector>

#include "kdb/db_context/db_context.h"
#include "kdb/db_core.h"
#include "kdb/db_structure/db_box.h"
#include "kdb/testing/test_db.h"

namespace kdb {
namespace {

using testing::run;
using Bytes = std::vector<uint8_t>;

class WriteTxnTest : public testing::TestDB {
 protected:
  DBContextWrite begin() { return run(db->context()); }

  // Runs `body` with the transaction locked.
  template <class Body>
  auto with(DBContextWrite& txn, Body body) {
    using Out = klib::PollOutput<std::invoke_result_t<Body&, DBContextWrite::Locked&>>;
    return run([&]() -> klib::Future<Out> {
      auto l = co_await txn.lock();
      co_return co_await body(l);
    }());
  }

  DBBox create(DBContextWrite& txn, uint64_t len) {
    auto box = with(txn, [&](DBContextWrite::Locked& l) { return DBContextWrite::create_box(l, len); });
    EXPECT_TRUE(box) << box.error().message();
    return DBBox(*box);
  }

  DBResult<void> write(DBContextWrite& txn, const DBBox& box, uint64_t pos, const Bytes& data) {
    return with(txn, [&](DBContextWrite::Locked& l) { return DBContextWrite::write_box(l, *box.inner(), pos, data); });
  }

  DBResult<void> set_len(DBContextWrite& txn, const DBBox& box, uint64_t len) {
    return with(txn, [&](DBContextWrite::Locked& l) { return DBContextWrite::set_box_len(l, *box.inner(), len); });
  }

  Bytes read(DBContextWrite& txn, const DBBox& box, uint64_t pos, size_t n, uint8_t init = 0xEE) {
    Bytes out(n, init);
    auto r = with(txn, [&](DBContextWrite::Locked& l) { return DBContextWrite::read_box(l, *box.inner(), pos, out); });
    EXPECT_TRUE(r) << r.error().message();
    return out;
  }

  // What a reader without a transaction sees.
  Bytes read_committed(const DBBox& box, uint64_t pos, size_t n, uint8_t init = 0xEE) {
    Bytes out(n, init);
    run([&]() -> klib::Future<void> {
      DBContext ctx(*db);
      co_await ctx.lock_into();
      auto r = co_await box.read(ctx, pos, out);
      EXPECT_TRUE(r) << r.error().message();
    }());
    return out;
  }

  DBResult<void> commit(DBContextWrite txn) { return run(DBContextWrite::commit(std::move(txn))); }

  // Drops the transaction and waits until its abort has released its id.
  void drop(DBContextWrite txn) {
    uint32_t id = txn.id();
    { DBContextWrite gone = std::move(txn); }
    ASSERT_TRUE(testing::aborted(*db, id));
  }

  bool live(uint32_t id) {
    return run([&]() -> klib::Future<bool> {
      auto reg = co_await db->core().ctx_registry().lock();
      co_return reg->live.contains(id);
    }());
  }

  // A committed box of `len` bytes holding `fill`.
  DBBox committed_box(uint64_t len, uint8_t fill) {
    auto txn = begin();
    DBBox box = create(txn, len);
    EXPECT_TRUE(write(txn, box, 0, Bytes(len, fill)));
    EXPECT_TRUE(commit(std::move(txn)));
    return box;
  }

  uint64_t p() const { return db->page_size(); }
};

TEST_F(WriteTxnTest, IdsCountUpSkipTheMaximumAndLiveIds) {
  auto a = begin();
  auto b = begin();
  EXPECT_NE(a.id(), b.id());
  {
    auto reg = db->core().ctx_registry().try_lock();
    (*reg)->last_id = UINT32_MAX - 2;
    (*reg)->live.insert(0);  // as if a transaction from before the wrap were still running
  }
  auto c = begin();
  auto d = begin();
  EXPECT_EQ(c.id(), UINT32_MAX - 1);
  // u32::MAX, the live 0 and the live a and b are passed over (opening the database may have used ids too).
  uint32_t want = 1;
  while (want == a.id() || want == b.id()) ++want;
  EXPECT_EQ(d.id(), want);
  ASSERT_TRUE(commit(std::move(c)));
  EXPECT_FALSE(live(UINT32_MAX - 1));
}

TEST_F(WriteTxnTest, ChangesStayPrivateUntilCommit) {
  DBBox box = committed_box(300, 0x11);
  auto txn = begin();
  ASSERT_TRUE(write(txn, box, 100, Bytes(50, 0x22)));
  EXPECT_EQ(read_committed(box, 100, 50), Bytes(50, 0x11));
  auto other = begin();
  EXPECT_EQ(read(other, box, 100, 50), Bytes(50, 0x11));
  EXPECT_EQ(read(txn, box, 100, 50), Bytes(50, 0x22));
  ASSERT_TRUE(commit(std::move(txn)));
  Bytes want(300, 0x11);
  std::fill(want.begin() + 100, want.begin() + 150, 0x22);
  EXPECT_EQ(read_committed(box, 0, 300), want);
  EXPECT_EQ(read(other, box, 0, 300), want);
}

TEST_F(WriteTxnTest, PartialPageWritesStartFromCommittedBytes) {
  DBBox box = committed_box(200, 0x11);  // pages 0 and 128, the second one partly below the length
  auto txn = begin();
  ASSERT_TRUE(write(txn, box, 130, {0x22}));
  auto meta = box.inner()->try_lock();
  auto row = (*meta)->ctx_pages.get(128).value();
  EXPECT_EQ(row[0], 0x11);
  EXPECT_EQ(row[2], 0x22);
  EXPECT_EQ(row[71], 0x11);  // the last committed byte, 199
  EXPECT_EQ(row[72], 0x00);  // past the length: zero, not what the piece holds
  meta->unlock();
  // Bytes past the view length that the transaction never wrote keep what the caller passed.
  Bytes out = read(txn, box, 190, 80, 0xEE);
  EXPECT_EQ(out[9], 0x11);
  EXPECT_EQ(out[10], 0x00);  // inside the written page
  EXPECT_EQ(out[79], 0xEE);  // page 256, never written
}

// A box whose bytes lie in three places at once: the file (synced), the write cache (committed since) and a
// transaction's pages, each holding runs of whole pages and pages written in part. Reads copy runs of pages
// at a time, so every range that starts, ends or turns inside such a run must still take each byte from the
// first place that holds it; `want` is what each byte must read. The transaction grows the box past its
// committed length (a read across it takes the committed bytes below it and the grown zeros above), and its
// abort must leave exactly the committed bytes, for it and for the next transaction's partial-page write.
TEST_F(WriteTxnTest, ReadsTakeEachPageFromTheTransactionTheCacheOrTheFile) {
  const uint64_t len = 10 * p() - 30;
  DBBox box = committed_box(len, 0x11);
  auto sync = begin();
  ASSERT_TRUE(with(sync, [&](DBContextWrite::Locked& l) { return DBContextWrite::commit_and_sync(l); }));
  ASSERT_TRUE(commit(std::move(sync)));

  Bytes committed(len, 0x11);
  auto put = [](Bytes& model, uint64_t pos, const Bytes& data) {
    std::copy(data.begin(), data.end(), model.begin() + long(pos));
  };
  auto cached = begin();
  for (auto [pos, n, fill] : {std::tuple{3 * p(), 2 * p(), 0x22}, {p() + 10, 20, 0x23}, {7 * p() - 4, 8, 0x24}}) {
    ASSERT_TRUE(write(cached, box, pos, Bytes(n, uint8_t(fill))));
    put(committed, pos, Bytes(n, uint8_t(fill)));
  }
  ASSERT_TRUE(commit(std::move(cached)));

  auto txn = begin();
  Bytes want = committed;
  const uint64_t grown = len + p() + 50;
  ASSERT_TRUE(set_len(txn, box, grown));
  want.resize(grown, 0);
  for (auto [pos, n, fill] : {std::tuple{5 * p() - 5, 10, 0x33},
                              {8 * p() + 40, 30, 0x34},
                              {p(), p(), 0x35},
                              {len - 3, 6, 0x36},
                              {len + p() + 10, 1, 0x37}}) {
    ASSERT_TRUE(write(txn, box, pos, Bytes(n, uint8_t(fill))));
    put(want, pos, Bytes(n, uint8_t(fill)));
  }

  const std::pair<uint64_t, uint64_t> ranges[] = {
      {0, grown},              // everything
      {p() + 5, 3 * p()},      // from a transaction page over a cached run into the file
      {3 * p() + 7, 2 * p()},  // inside the cached run and out of it into a page the transaction cut
      {5 * p() - 9, 2 * p()},  // a write across a page boundary, into a cached page written in part
      {8 * p() + 39, 32},      // the middle of one page
      {len - 20, 60},          // across the committed length
      {2 * p() - 1, 2},        // one byte either side of a boundary
  };
  for (auto [pos, n] : ranges) {
    SCOPED_TRACE(::testing::Message() << "read at " << pos << " of " << n);
    EXPECT_EQ(read(txn, box, pos, n), Bytes(want.begin() + long(pos), want.begin() + long(pos + n)));
    if (pos + n <= len) {
      EXPECT_EQ(read_committed(box, pos, n), Bytes(committed.begin() + long(pos), committed.begin() + long(pos + n)));
    }
  }

  drop(std::move(txn));
  auto next = begin();
  ASSERT_TRUE(write(next, box, 8 * p() + 60, {0x44}));
  committed[8 * p() + 60] = 0x44;
  EXPECT_EQ(read(next, box, 0, len), committed);
  ASSERT_TRUE(commit(std::move(next)));
  EXPECT_EQ(read_committed(box, 0, len), committed);
}

TEST_F(WriteTxnTest, SecondWriterConflictsUntilTheFirstCommits) {
  DBBox box = committed_box(10, 0);
  auto first = begin();
  auto second = begin();
  ASSERT_TRUE(write(first, box, 0, {1}));
  auto r = write(second, box, 0, {2});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Try access on occupied resource: Conflict write on box data");
  EXPECT_FALSE(set_len(second, box, 5));
  EXPECT_TRUE(second.touched().empty());
  ASSERT_TRUE(commit(std::move(first)));
  ASSERT_TRUE(write(second, box, 0, {2}));
  EXPECT_TRUE((*box.inner()->try_lock())->held_by(second.id()));
  ASSERT_TRUE(commit(std::move(second)));
  EXPECT_EQ(read_committed(box, 0, 1), Bytes{2});
}

TEST_F(WriteTxnTest, ShrinkDropsPagesPastTheNewEnd) {
  struct Case {
    uint64_t len;
    std::vector<uint64_t> kept;
  };
  // A box of 1,024 bytes with every page private; the page that holds the new end stays.
  for (const Case& c : std::vector<Case>{{1024, {0, 128, 256, 384, 512, 640, 768, 896}},
                                         {2000, {0, 128, 256, 384, 512, 640, 768, 896}},
                                         {1000, {0, 128, 256, 384, 512, 640, 768, 896}},
                                         {300, {0, 128, 256}},
                                         {256, {0, 128}},
                                         {0, {}}}) {
    DBBox box = committed_box(1024, 0x11);
    auto txn = begin();
    ASSERT_TRUE(write(txn, box, 0, Bytes(1024, 0x22)));
    ASSERT_TRUE(set_len(txn, box, c.len));
    auto meta = box.inner()->try_lock();
    std::vector<uint64_t> kept;
    for (const auto& [start, row] : (*meta)->ctx_pages.index()) kept.push_back(start);
    std::sort(kept.begin(), kept.end());
    if (c.len >= 1024) kept.resize(std::min<size_t>(kept.size(), 8));  // growth adds zero pages past 1,024
    EXPECT_EQ(kept, c.kept) << "len " << c.len;
  }
}

TEST_F(WriteTxnTest, GrownBytesReadAsZeros) {
  // Shrinking and growing again, within one transaction and across commits, never brings back old bytes.
  DBBox box = committed_box(1000, 0xAB);
  auto txn = begin();
  ASSERT_TRUE(set_len(txn, box, 10));
  ASSERT_TRUE(set_len(txn, box, 1000));
  Bytes want(1000, 0);
  std::fill_n(want.begin(), 10, 0xAB);
  EXPECT_EQ(read(txn, box, 0, 1000), want);
  ASSERT_TRUE(commit(std::move(txn)));
  EXPECT_EQ(read_committed(box, 0, 1000), want);

  auto shrink = begin();
  ASSERT_TRUE(set_len(shrink, box, 5));
  ASSERT_TRUE(commit(std::move(shrink)));
  auto grow = begin();
  ASSERT_TRUE(set_len(grow, box, 600));
  ASSERT_TRUE(commit(std::move(grow)));
  want.resize(600);
  std::fill(want.begin() + 5, want.end(), 0);
  EXPECT_EQ(read_committed(box, 0, 600), want);
}

TEST_F(WriteTxnTest, NewBoxesAreZeroEvenOnReusedChunks) {
  // A box whose chunks come from the free sets: fill the file, free it, and take its space again.
  DBBox old = committed_box(4096, 0);
  uint64_t pos;
  {
    auto sm = db->core().storage_lock().try_lock();
    auto meta = old.inner()->try_lock();
    (*sm)->write_at(*(*meta)->chunks, 0, Bytes(4096, 0xCD));
    pos = (*meta)->chunks->parts[0].first;
  }
  auto removal = begin();
  uint32_t id = (*old.inner()->try_lock())->id;
  ASSERT_TRUE(with(removal, [&](DBContextWrite::Locked& l) { return DBContextWrite::remove_box(l, id); }));
  ASSERT_TRUE(with(removal, [&](DBContextWrite::Locked& l) { return DBContextWrite::commit_and_sync(l); }));
  ASSERT_TRUE(commit(std::move(removal)));

  auto txn = begin();
  DBBox box = create(txn, 4096);
  ASSERT_EQ((*box.inner()->try_lock())->chunks->parts[0].first, pos);
  EXPECT_EQ(read(txn, box, 0, 4096), Bytes(4096, 0));
}

TEST_F(WriteTxnTest, AbortUndoesPagesLengthsAndCreatedBoxes) {
  DBBox box = committed_box(300, 0x11);
  auto txn = begin();
  ASSERT_TRUE(write(txn, box, 0, Bytes(300, 0x22)));
  ASSERT_TRUE(set_len(txn, box, 100));
  DBBox created = create(txn, 50);
  uint32_t created_id = (*created.inner()->try_lock())->id;
  drop(std::move(txn));

  auto meta = box.inner()->try_lock();
  EXPECT_EQ((*meta)->ctx_flags, 0);
  EXPECT_EQ((*meta)->owner, UINT32_MAX);
  EXPECT_EQ((*meta)->ctx_pages.len(), 0u);
  meta->unlock();
  EXPECT_FALSE((*created.inner()->try_lock())->chunks.has_value());
  EXPECT_FALSE(db->core().cache().boxes.try_lock().value()->contains(created_id));
  EXPECT_FALSE(db->dirty());

  // The aborted length does not reach the next commit of the box.
  auto next = begin();
  ASSERT_TRUE(write(next, box, 0, {0x33}));
  ASSERT_TRUE(commit(std::move(next)));
  Bytes want(300, 0x11);
  want[0] = 0x33;
  EXPECT_EQ((*box.inner()->try_lock())->view_len(), 300u);
  EXPECT_EQ(read_committed(box, 0, 300), want);
}

TEST_F(WriteTxnTest, RemovedBoxLeavesAtCommit) {
  DBBox box = committed_box(100, 1);
  uint32_t id = (*box.inner()->try_lock())->id;
  auto txn = begin();
  DBBox kept = create(txn, 10);
  ASSERT_TRUE(with(txn, [&](DBContextWrite::Locked& l) { return DBContextWrite::remove_box(l, id); }));
  EXPECT_EQ(txn.touched().len(), 2u);
  ASSERT_TRUE(run([&]() -> klib::Future<DBResult<void>> {
    auto l = co_await txn.lock();
    co_return co_await DBContextWrite::commit_inner(l, true);
  }()));
  EXPECT_EQ(txn.touched().len(), 1u);
  EXPECT_EQ(txn.touched()[0], (*kept.inner()->try_lock())->id);
  EXPECT_FALSE((*box.inner()->try_lock())->chunks.has_value());

  // Every access through an old handle now fails.
  auto later = begin();
  auto r = write(later, box, 0, {1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "err msg: Cannot access on removed db box meta");
  EXPECT_TRUE(later.touched().empty());
  auto again = with(later, [&](DBContextWrite::Locked& l) { return DBContextWrite::remove_box(l, id); });
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "Value not found: id not found when get box");
}

TEST_F(WriteTxnTest, ManyHeldBoxesCommitAndAbortInOrder) {
  auto setup = begin();
  std::vector<DBBox> boxes;
  for (int i = 0; i < 20; ++i) boxes.push_back(create(setup, 8));
  ASSERT_TRUE(commit(std::move(setup)));

  auto txn = begin();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(write(txn, boxes[i], 0, {uint8_t(i)}));
  EXPECT_TRUE(txn.touched().on_heap());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(txn.touched()[i], (*boxes[i].inner()->try_lock())->id);
  ASSERT_TRUE(commit(std::move(txn)));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(read_committed(boxes[i], 0, 1), Bytes{uint8_t(i)});

  auto aborted = begin();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(write(aborted, boxes[i], 0, {0xFF}));
  drop(std::move(aborted));
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ((*boxes[i].inner()->try_lock())->ctx_flags, 0);
    EXPECT_EQ(read_committed(boxes[i], 0, 1), Bytes{uint8_t(i)});
  }
}

TEST_F(WriteTxnTest, EmptyCommitTakesNoStorageLock) {
  auto txn = begin();
  uint32_t id = txn.id();
  auto held = db->core().storage_lock().try_lock();  // a commit that waited for it would never end
  ASSERT_TRUE(commit(std::move(txn)));
  EXPECT_FALSE(live(id));
}

TEST_F(WriteTxnTest, DataTypeCommitsIntoTheCache) {
  DBBox box = committed_box(16, 0);
  auto txn = begin();
  ASSERT_TRUE(with(txn, [&](DBContextWrite::Locked& l) {
    return DBContextWrite::set_box_data_type(l, *box.inner(), DBBoxDataType::FixedBytesList);
  }));
  EXPECT_EQ((*box.inner()->try_lock())->effective_data_type(), uint16_t(DBBoxDataType::None));
  ASSERT_TRUE(commit(std::move(txn)));
  auto meta = box.inner()->try_lock();
  EXPECT_EQ((*meta)->effective_data_type(), uint16_t(DBBoxDataType::FixedBytesList));
  EXPECT_TRUE((*meta)->cache_flags & kCacheTypeCached);
  EXPECT_FALSE((*meta)->ctx_flags & kCtxTypeSet);
}

TEST_F(WriteTxnTest, EnsureLenOnlyGrows) {
  DBBox box = committed_box(100, 7);
  auto txn = begin();
  auto ensure = [&](uint64_t n) { return with(txn, [&](DBContextWrite::Locked& l) { return box.ensure_len(l, n); }); };
  ASSERT_TRUE(ensure(100));
  EXPECT_TRUE(txn.touched().empty());  // nothing to do: the box is not taken
  ASSERT_TRUE(ensure(150));
  EXPECT_EQ((*box.inner()->try_lock())->ctx_len, 150u);
  ASSERT_TRUE(ensure(120));
  EXPECT_EQ((*box.inner()->try_lock())->ctx_len, 150u);
}

TEST_F(WriteTxnTest, CommitAndSyncKeepsTheHolds) {
  DBBox box = committed_box(300, 0x11);
  std::atomic<int> syncs{0};
  auto listener = db->sync_event().add_listener([&] { syncs.fetch_add(1); });
  auto txn = begin();
  ASSERT_TRUE(write(txn, box, 0, Bytes(300, 0x22)));
  ASSERT_TRUE(with(txn, [&](DBContextWrite::Locked& l) { return DBContextWrite::commit_and_sync(l); }));
  {
    // In the file now, with nothing left in the write cache.
    auto meta = box.inner()->try_lock();
    EXPECT_EQ((*meta)->cache_flags, 0);
    Bytes file(300);
    (*db->core().storage_lock().try_lock())->read_at(*(*meta)->chunks, 0, file);
    EXPECT_EQ(file, Bytes(300, 0x22));
    EXPECT_TRUE((*meta)->held_by(txn.id()));
  }
  auto other = begin();
  EXPECT_FALSE(write(other, box, 0, {1}));
  ASSERT_TRUE(write(txn, box, 0, {0x33}));  // the holder goes on
  ASSERT_TRUE(commit(std::move(txn)));
  EXPECT_TRUE(write(other, box, 0, {1}));
  // The event comes from a pool thread; the one of the database's creating sync may arrive late and be
  // counted too.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (syncs.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_GE(syncs.load(), 1);
  EXPECT_LE(syncs.load(), 2);
}

// A database whose write cache syncs at 1,000 bytes.
class SyncThresholdTest : public WriteTxnTest {
 protected:
  void SetUp() override {
    DBOptions options;
    options.write_cache_limit = 1000;
    auto created = run(DB::create(options, dir.file("small.db")));
    ASSERT_TRUE(created) << created.error().message();
    db = std::move(*created);
  }
  bool cache_empty() {
    auto pending = db->core().cache().pending.try_lock();
    return (*pending)->ids.empty() && (*pending)->cached_bytes == 0 && (*pending)->removed_bytes == 0;
  }
};

TEST_F(SyncThresholdTest, CommitsSyncOnceACounterReachesHalfTheLimit) {
  auto setup = begin();
  DBBox box = create(setup, 1024);
  DBBox doomed = create(setup, 600);  // two 512-byte chunks: past half the limit once removed
  ASSERT_TRUE(commit(std::move(setup)));
  EXPECT_FALSE(cache_empty());  // two created boxes, no page: below the threshold

  auto three = begin();
  ASSERT_TRUE(write(three, box, 0, Bytes(3 * p(), 1)));
  ASSERT_TRUE(commit(std::move(three)));
  EXPECT_EQ(db->core().cache().pending.try_lock().value()->cached_bytes, 3 * p());  // 768 < 1,000

  auto fourth = begin();
  ASSERT_TRUE(write(fourth, box, 3 * p(), Bytes(p(), 2)));
  ASSERT_TRUE(commit(std::move(fourth)));
  EXPECT_TRUE(cache_empty());  // 2 x 512 >= 1,000: synced

  auto removal = begin();
  uint32_t id = (*doomed.inner()->try_lock())->id;
  ASSERT_TRUE(with(removal, [&](DBContextWrite::Locked& l) { return DBContextWrite::remove_box(l, id); }));
  ASSERT_TRUE(commit(std::move(removal)));
  EXPECT_TRUE(cache_empty());  // the removed capacity reached 500
}

TEST_F(WriteTxnTest, LockIntoHandsTheGuardBack) {
  auto txn = begin();
  run([&]() -> klib::Future<void> {
    auto l = co_await txn.lock();
    l.guard().reset();
    EXPECT_FALSE(db->core().storage_lock().is_locked());
    co_await l.lock_into();
    EXPECT_TRUE(l.guard().has_value());
    EXPECT_TRUE(db->core().storage_lock().is_locked());
  }());
}

}  // namespace
}  // namespace kdb
