/*
 * Checks a list of equal-sized byte elements kept in one box, comparing what the list returns with
 * the raw bytes stored. The box holds a 20-byte head, then the 32-byte user meta, then the
 * elements from byte 52, which is where the expected lengths come from. The first fixture runs
 * edits through the direct context: lock the list, change it, then save the head. The second
 * fixture builds on it and runs the same steps in transactions, to check commit, abort, isolation,
 * conflicts and removal of the box. Changes to elements and the saving of the head are separate
 * steps, so several tests look at the state between them.
 */
#include "kdb/db_collections/db_fixed_bytes_list/db_fixed_bytes_list.h"

#include <gtest/gtest.h>

#include <numeric>
#include <optional>

#include "kdb/db_collections/testing/collection_test.h"

namespace kdb {
namespace {

// A 32-byte user meta, shaped like the B-tree map's.
struct Meta32 {
  // The three 8-byte fields take bytes 0 to 23, d takes 24 to 27 and flag is byte 28.
  // OpenRefusesDamagedHeads writes to that offset, so a change in the field order has to be
  // carried over there.
  uint64_t a = 0, b = 0, c = 0;
  uint32_t d = 0;
  bool flag = false;
  uint8_t x = 0, y = 0, z = 0;
  static constexpr std::string_view kCsTypeName = "test::Meta32";
  static constexpr auto kCsFields =
      std::tuple{&Meta32::a, &Meta32::b, &Meta32::c, &Meta32::d, &Meta32::flag, &Meta32::x, &Meta32::y, &Meta32::z};
};
// The data start of 52 used throughout is the 20-byte head plus this size.
static_assert(klib::CSSerialize<Meta32>::kSize == 32);

// A second user meta of another type and size, used to open a box that already belongs to a Meta32
// list.
struct Meta2 {
  uint8_t x = 0, y = 0;
  static constexpr std::string_view kCsTypeName = "test::Meta2";
  static constexpr auto kCsFields = std::tuple{&Meta2::x, &Meta2::y};
};

using List = DBFixedBytesListWithMeta<Meta32>;
using Bytes = std::vector<uint8_t>;

class FixedBytesListTest : public testing::CollectionTest {
 protected:
  // An `e` of 0 creates the list with its element size unset; the first append then fixes it.
  template <class U = Meta32>
  DBFixedBytesListWithMeta<U> create(const DBBox& box, uint32_t e) {
    auto list = direct([&](auto& ctx) { return DBFixedBytesListWithMeta<U>::create(ctx, box, e, U{}); });
    EXPECT_TRUE(list) << list.error().message();
    return std::move(*list);
  }

  // Runs `op(locked, ctx)` on the list through the direct context, then saves its head.
  template <class Op>
  auto edit(const List& list, Op op) {
    return direct([&](DBStorageContext& ctx) -> klib::Future<DBResult<void>> {
      auto locked = co_await list.lock(ctx);
      if (!locked) co_return std::unexpected(locked.error());
      // A failed op returns before the save, so its error reaches the test and the stored head is
      // not rewritten here.
      if (auto r = co_await op(*locked, ctx); !r) co_return r;
      co_return co_await locked->save_info(ctx);
    });
  }

  // The pieces are taken by value and captured by reference; they live until the edit has returned
  // its result.
  DBResult<void> append(const List& list, std::vector<Bytes> pieces) {
    return edit(list, [&](auto& l, auto& ctx) { return l.append(ctx, pieces); });
  }

  DBResult<Bytes> read(const List& list, uint64_t start, uint64_t count) {
    return reading([&](DBContext& ctx) -> klib::Future<DBResult<Bytes>> {
      auto locked = co_await list.lock(ctx);
      if (!locked) co_return std::unexpected(locked.error());
      co_return co_await locked->read_range(ctx, start, count);
    });
  }

  // The head a read context's lock of the list gives.
  MInfo locked_info(const List& list) {
    auto locked = reading([&](DBContext& ctx) { return list.lock(ctx); });
    EXPECT_TRUE(locked) << locked.error().message();
    return locked ? locked->info() : MInfo{};
  }

  // Decodes the head from the box's stored bytes, while locked_info asks the list's own state.
  // Comparing the two tells a saved change from one that is only held in memory.
  MInfo head(const DBBox& box) {
    auto bytes = stored(box, 0, 20);
    return *klib::CSSerialize<MInfo>::read(bytes.data());
  }

  // A list of `n` one-byte elements 0, 1, ..., n - 1.
  List numbered(uint64_t n) {
    auto list = create(new_box(), 1);
    std::vector<Bytes> pieces;
    // The index is cut to one byte, so values repeat once `n` passes 256.
    for (uint64_t i = 0; i < n; ++i) pieces.push_back({uint8_t(i)});
    EXPECT_TRUE(append(list, pieces));
    return list;
  }
};

TEST_F(FixedBytesListTest, CreateLaysTheHeadAndClaimsTheBox) {
  auto box = new_box();
  auto list = create(box, 8);
  // An empty list already takes 20 bytes of head and 32 of user meta.
  EXPECT_EQ(stored_len(box), 52u);
  EXPECT_EQ(head(box), (MInfo{8, 0, 32, 52}));
  EXPECT_EQ(info_record(box).data_type, DBBoxDataType::FixedBytesList);
  // Reading zero elements from an empty list is in range and gives no bytes; asking for one
  // element is the first count that fails.
  EXPECT_EQ(read(list, 0, 0).value(), Bytes{});
  auto out = read(list, 0, 1);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "Invalid method param: fixed bytes list read out of range");
}

TEST_F(FixedBytesListTest, SingleElementIsStoredTrimmedAndReadBackWhole) {
  struct Case {
    const char* what;
    Bytes piece;
    uint64_t box_len;
  };
  // A lone element is stored only up to its last nonzero byte, and box_len is 52 plus that length.
  // Six leading bytes give 58, and an all-zero element takes no space at all. With zeros inside,
  // the last nonzero byte is at index 8, so nine bytes are kept and the length is 61.
  const Case cases[] = {
      {"trailing zeros", {1, 2, 3, 4, 5, 6, 0, 0, 0, 0}, 58},
      {"all zero", Bytes(10, 0), 52},
      {"no zeros", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 62},
      {"zero inside", {0, 2, 0, 0, 0, 0, 0, 0, 9, 0}, 61},
  };
  for (const auto& c : cases) {
    auto box = new_box();
    auto list = create(box, 10);
    ASSERT_TRUE(append(list, {c.piece})) << c.what;
    EXPECT_EQ(stored_len(box), c.box_len) << c.what;
    // The read gives back all 10 bytes although the box may end earlier, so the cut tail has to
    // come back as zeros.
    EXPECT_EQ(read(list, 0, 1).value(), c.piece) << c.what;
    // A second element first completes the first to its full size.
    Bytes second(10, 0xEE);
    ASSERT_TRUE(append(list, {second})) << c.what;
    // Two full elements of 10 bytes follow the 52 bytes in front. Without completing the first
    // one, the second would start too early and both would read back wrong.
    EXPECT_EQ(stored_len(box), 72u) << c.what;
    EXPECT_EQ(stored(box, 52, 20), [&] {
      Bytes both = c.piece;
      both.insert(both.end(), second.begin(), second.end());
      return both;
    }()) << c.what;
    EXPECT_EQ(head(box).count, 2u);
  }
}

TEST_F(FixedBytesListTest, FirstAppendFixesAnUnsetElementSize) {
  auto box = new_box();
  auto list = create(box, 0);
  // Both pieces have three bytes, so the size taken from the first also fits the second.
  ASSERT_TRUE(append(list, {{1, 2, 3}, {4, 5, 6}}));
  EXPECT_EQ(head(box), (MInfo{3, 2, 32, 52}));
  EXPECT_EQ(read(list, 1, 1).value(), (Bytes{4, 5, 6}));
}

// Every length is checked before the first write. A valid piece ahead of a bad one must not be
// stored either, as the second case shows.
TEST_F(FixedBytesListTest, PiecesOfTheWrongLengthAreRefusedBeforeAnyChange) {
  struct Case {
    uint32_t e;
    std::vector<Bytes> existing;
    std::vector<Bytes> pieces;
    std::string text;
  };
  // In the last case the size is unset, so the first piece sets the measure of 2 and the second
  // piece fails against it.
  const Case cases[] = {
      {4, {}, {{1, 2, 3, 4, 5}}, "err msg: Unmatched bytes piece len: 5, 4"},
      {4, {}, {{1, 2, 3, 4}, {1, 2}}, "err msg: Unmatched bytes piece len: 2, 4"},
      {4, {{1, 2, 3, 4}}, {{1}}, "err msg: Unmatched bytes piece len: 1, 4"},
      {0, {}, {{1, 2}, {1, 2, 3}}, "err msg: Unmatched bytes piece len: 3, 2"},
  };
  for (const auto& c : cases) {
    auto box = new_box();
    auto list = create(box, c.e);
    if (!c.existing.empty()) {
      ASSERT_TRUE(append(list, c.existing));
    }
    uint64_t len = stored_len(box);
    auto r = append(list, c.pieces);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.text);
    EXPECT_EQ(stored_len(box), len);
    EXPECT_EQ(locked_info(list).count, c.existing.size());
    // With `e` = 0 this demands that the size taken from the first piece is not kept after the
    // refusal.
    EXPECT_EQ(locked_info(list).elem_size, c.e);
  }
}

// Removes `count` elements from `start` on and closes the gap with elements from the end, so the
// order of the rest is not preserved but few elements have to move.
TEST_F(FixedBytesListTest, MoveElemsFillsTheGapWithTheLastElements) {
  struct Case {
    uint64_t start, count;
    Bytes left;
  };
  // With start 2 and count 3, elements 2, 3 and 4 go and the last three, 7, 8 and 9, take their
  // places, leaving 5 and 6 where they were. With start 0 and count 6 only four elements follow
  // the gap, so just those move to the front. A range that reaches the end is simply cut off, and
  // a count of 0 changes nothing.
  const Case cases[] = {
      {2, 3, {0, 1, 7, 8, 9, 5, 6}},          {5, 5, {0, 1, 2, 3, 4}}, {0, 1, {9, 1, 2, 3, 4, 5, 6, 7, 8}}, {0, 10, {}},
      {3, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}, {0, 6, {6, 7, 8, 9}},
  };
  for (const auto& c : cases) {
    auto list = numbered(10);
    ASSERT_TRUE(edit(list, [&](auto& l, auto& ctx) { return l.move_elems(ctx, c.start, c.count); }));
    EXPECT_EQ(read(list, 0, c.left.size()).value(), c.left) << c.start << "+" << c.count;
    // Elements are one byte here, so the box must shrink by exactly the number removed: seven left
    // means 59 bytes.
    EXPECT_EQ(stored_len(list.inner->b), 52 + c.left.size());
    EXPECT_EQ(head(list.inner->b).count, c.left.size());
  }
}

TEST_F(FixedBytesListTest, MoveOutsideTheListIsRefused) {
  struct Case {
    uint64_t start, count;
  };
  // The range 9+2 ends at 11, one past the end, and a start of 11 is refused even with a count of
  // 0. The last two sums wrap around to 1 in 64 bits, so a bounds check on the plain sum would let
  // them through.
  for (auto c : {Case{9, 2}, Case{11, 0}, Case{2, UINT64_MAX}, Case{UINT64_MAX, 2}}) {
    auto list = numbered(10);
    auto r = edit(list, [&](auto& l, auto& ctx) { return l.move_elems(ctx, c.start, c.count); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), DBErrorKind::InvalidParam);
    EXPECT_EQ(read(list, 0, 10).value(), (Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(stored_len(list.inner->b), 62u);
  }
}

TEST_F(FixedBytesListTest, ClearAndSaveInfo) {
  auto list = numbered(4);
  auto box = list.inner->b;
  // Without marks nothing is written: the transaction takes no box.
  ASSERT_TRUE(transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
    auto locked = co_await list.lock(ctx);
    if (!locked) co_return std::unexpected(locked.error());
    if (auto r = co_await locked->save_info(ctx); !r) co_return r;
    // Looked at inside the transaction, while the set of touched boxes can still be asked for.
    EXPECT_TRUE(ctx.txn().touched().empty());
    co_return DBResult<void>{};
  }));

  auto r = edit(list, [](auto& l, auto& ctx) -> klib::Future<DBResult<void>> {
    if (auto r = co_await l.clear(ctx); !r) co_return r;
    l.meta().a = 0x1234;
    // The user meta is changed through a plain reference, so the edit raises the mark itself;
    // save_info goes by the marks to decide what to write.
    l.marks |= kFixedBytesMetaChanged;
    co_return DBResult<void>{};
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(stored_len(box), 52u);
  // The clear drops the elements but keeps the element size of 1 and the data start.
  EXPECT_EQ(head(box), (MInfo{1, 0, 32, 52}));
  // The user meta follows the head at byte 20, and integers are stored low byte first, so 0x1234
  // appears as 0x34, 0x12.
  EXPECT_EQ(stored(box, 20, 2), (Bytes{0x34, 0x12}));

  // A clear cuts the box at once; the head reaches the box only with a save.
  auto unsaved = numbered(4);
  auto cleared = direct([&](DBStorageContext& ctx) -> klib::Future<DBResult<void>> {
    auto locked = co_await unsaved.lock(ctx);
    if (!locked) co_return std::unexpected(locked.error());
    co_return co_await locked->clear(ctx);  // dropped unsaved
  });
  ASSERT_TRUE(cleared);
  EXPECT_EQ(stored_len(unsaved.inner->b), 52u);
  EXPECT_EQ(head(unsaved.inner->b).count, 4u);
}

TEST_F(FixedBytesListTest, OpensShareOneState) {
  auto list = numbered(3);
  auto again = reading([&](auto& ctx) { return List::open(ctx, list.inner->b); });
  ASSERT_TRUE(again);
  // Both handles point to the same inner state, which is why the append through one is seen
  // through the other below.
  EXPECT_EQ(again->inner.get(), list.inner.get());
  ASSERT_TRUE(append(*again, {{7}}));
  EXPECT_EQ(locked_info(list).count, 4u);
}

TEST_F(FixedBytesListTest, ConcurrentOpensFromSeveralTasksShareOneState) {
  auto list = numbered(2);
  DBBox box = list.inner->b;
  // A raw pointer is enough for the comparison because `list` keeps the state alive until the
  // tasks have been awaited.
  List::Inner* state = list.inner.get();
  std::vector<klib::Task<bool>> tasks;
  for (int i = 0; i < 8; ++i) {
    tasks.push_back(klib::AppRuntime::spawn([this, box, state]() -> klib::Future<bool> {
      // Each task opens the list through a context of its own, so the shared state cannot come
      // from a shared context.
      DBContext ctx(*db);
      co_await ctx.lock_into();
      auto opened = co_await List::open(ctx, box);
      co_return opened && opened->inner.get() == state;
    }));
  }
  // Waiting for each task here also keeps the fixture and `list` alive for as long as the tasks
  // use them.
  for (auto& t : tasks) EXPECT_TRUE(testing::run(std::move(t)));
}

TEST_F(FixedBytesListTest, ReopenAfterTheLastHandleReadsTheHeadAgain) {
  DBBox box = new_box();
  { auto list = create(box, 4); }
  // With the only handle gone, the stored head is changed behind the list's back: the count starts
  // at byte 4. A state kept from before would still report 0 elements.
  store(box, 4, {5});
  // Five elements of 4 bytes need these 20 bytes; with a shorter box the open would refuse the
  // count as past the box end.
  store(box, 52, Bytes(20, 1));
  auto list = reading([&](auto& ctx) { return List::open(ctx, box); });
  ASSERT_TRUE(list);
  EXPECT_EQ(locked_info(*list).count, 5u);
}

TEST_F(FixedBytesListTest, OpenRefusesDamagedHeads) {
  struct Case {
    const char* what;
    Bytes head;
    uint64_t box_len;
    std::string text;
  };
  // The two count cases fail for different reasons. Three 4-byte elements from byte 52 would end
  // at 64, beyond the 60-byte box. The overflowing count is 2^63, and times 4 it wraps to 0 in 64
  // bits, so a check on the wrapped product would accept it.
  const Case cases[] = {
      {"meta length of another user meta",
       {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 22, 0, 0, 0},
       52,
       "DB data err: Fixed bytes list meta size not match"},
      {"data start inside the head",
       {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0, 0, 40, 0, 0, 0},
       52,
       "DB data err: invalid bytes list info"},
      {"count past the box end",
       {4, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0, 0, 52, 0, 0, 0},
       60,
       "DB data err: invalid bytes list info"},
      {"count overflowing",
       {4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 32, 0, 0, 0, 52, 0, 0, 0},
       60,
       "DB data err: invalid bytes list info"},
      {"bad bool in the user meta", {}, 52, ""},
  };
  for (const auto& c : cases) {
    DBBox box = new_box(c.box_len);
    // An empty head marks the case that needs a valid list first. The handle from create is
    // dropped at once, so the opens below have to read the damaged box again.
    if (c.head.empty()) {
      create(box, 4);
      // Skips the 20-byte head and lands on the flag at offset 28 of Meta32; 2 is neither false
      // nor true.
      store(box, 20 + 28, {2});
    } else {
      store(box, 0, c.head);
    }
    // Both kinds of context must refuse. The second open meets the same box, so it also shows that
    // the first refusal left no usable state registered.
    for (bool through_read : {false, true}) {
      auto r = through_read ? reading([&](auto& ctx) { return List::open(ctx, box); })
                            : direct([&](auto& ctx) { return List::open(ctx, box); });
      ASSERT_FALSE(r) << c.what;
      if (!c.text.empty()) {
        // Cases without a text are compared by error kind only.
        EXPECT_EQ(r.error().message(), c.text) << c.what;
      } else {
        EXPECT_EQ(r.error().kind(), DBErrorKind::CSSerializeErr);
      }
    }
  }
}

TEST_F(FixedBytesListTest, AllZeroHeadIsCompletedOnlyWhereTheContextMayWrite) {
  DBBox box = new_box(52);
  auto read_open = reading([&](auto& ctx) { return List::open(ctx, box); });
  ASSERT_FALSE(read_open);
  EXPECT_EQ(read_open.error().message(), "DB data err: invalid bytes list info");
  EXPECT_EQ(stored(box, 0, 20), Bytes(20, 0));  // nothing written

  auto direct_open = direct([&](auto& ctx) { return List::open(ctx, box); });
  ASSERT_FALSE(direct_open);
  // The direct open still fails, because a data start of 0 is invalid, yet it has already written
  // the meta length of 32 into the head.
  EXPECT_EQ(head(box), (MInfo{0, 0, 32, 0}));

  // With a data start in place, the completed head opens.
  store(box, 0, Bytes(20, 0));
  // The data start lies at byte 16 of the head. The stored meta length is zero again after the
  // reset above, so the 32 expected below can only come from completing the head.
  store(box, 16, {52});
  auto completed = reading([&](auto& ctx) { return List::open(ctx, box); });
  ASSERT_TRUE(completed) << completed.error().message();
  EXPECT_EQ(locked_info(*completed).meta_len, 32u);
}

TEST_F(FixedBytesListTest, OtherUserMetaOrClusterListOnTheSameBoxIsRefused) {
  auto list = numbered(1);
  // `list` still holds the state of this box under its own type. The refusal is therefore about
  // the type key, not the meta size mismatch that a stored head of another length gives.
  auto other = direct([&](auto& ctx) { return DBFixedBytesListWithMeta<Meta2>::open(ctx, list.inner->b); });
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "Err: Type key duplicated");
}

TEST_F(FixedBytesListTest, MoveBoxBytesHandlesEveryOverlap) {
  // Longer than the move buffer, so the long moves cannot go through it in one piece. With
  // overlapping ranges the order of the pieces then matters: moving up by 1000 has to start at the
  // end, moving down at the front, or source bytes are overwritten before they are read.
  constexpr uint64_t kLen = kMoveBufferSize + 4096;
  struct Case {
    const char* what;
    uint64_t from, to, len;
  };
  const Case cases[] = {
      {"long, target after the source start", 0, 1000, kLen},
      {"long, target before the source", 1000, 0, kLen},
      {"short overlap forwards", 0, 3, 100},
      {"short overlap backwards", 3, 0, 100},
  };
  for (const auto& c : cases) {
    DBBox box = new_box();
    Bytes data(std::max(c.from, c.to) + c.len);
    // i * 7 alone repeats every 256 bytes; the i / 251 part shifts each repeat, so that data
    // misplaced by 256 still shows. Byte 0 is 0, while byte 256 is 1.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + i / 251);
    store(box, 0, data);
    ASSERT_TRUE(direct([&](auto& ctx) { return move_box_bytes(ctx, box, c.from, c.to, c.len); })) << c.what;
    Bytes want = data;
    // Copies out of the untouched `data`, so overlap plays no part in the expected result, and
    // bytes outside the target must stay as they were.
    std::copy(data.begin() + c.from, data.begin() + c.from + c.len, want.begin() + c.to);
    EXPECT_TRUE(stored(box, 0, data.size()) == want) << c.what;
  }
}

}  // namespace
}  // namespace kdb

namespace kdb {
namespace {

// Adds helpers that create and append through transactions, while reading and checking stay with
// the base fixture.
class FixedBytesListTxnTest : public FixedBytesListTest {
 protected:
  // A list of 4-byte elements created inside a transaction, in a box that transaction made.
  List create_in_txn() {
    auto list = transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<List>> {
      auto made = co_await DBContextWrite::create_box(ctx, 0);
      if (!made) co_return std::unexpected(made.error());
      co_return co_await List::create(ctx, DBBox(*made), 4, Meta32{});
    });
    EXPECT_TRUE(list) << list.error().message();
    return std::move(*list);
  }

  DBResult<void> append_in_txn(const List& list, std::vector<Bytes> pieces) {
    return transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
      auto locked = co_await list.lock(ctx);
      if (!locked) co_return std::unexpected(locked.error());
      // Returning the error makes the transaction fail as a whole, so no part of a refused append
      // is committed.
      if (auto r = co_await locked->append(ctx, pieces); !r) co_return r;
      co_return co_await locked->save_info(ctx);
    });
  }
};

TEST_F(FixedBytesListTxnTest, ChangesReachTheBoxWithTheCommit) {
  auto list = create_in_txn();
  DBBox box = list.inner->b;
  // The box carries the list's data type after the commit that created it.
  EXPECT_EQ((*box.inner()->try_lock())->effective_data_type(), uint16_t(DBBoxDataType::FixedBytesList));
  ASSERT_TRUE(append_in_txn(list, {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}}));
  ASSERT_TRUE(transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
    auto locked = co_await list.lock(ctx);
    if (!locked) co_return std::unexpected(locked.error());
    // Removing element 0 of three puts the last one, 9 to 12, in its place; 5 to 8 stays second.
    if (auto r = co_await locked->move_elems(ctx, 0, 1); !r) co_return r;
    co_return co_await locked->save_info(ctx);
  }));
  EXPECT_EQ(head(box), (MInfo{4, 2, 32, 52}));
  EXPECT_EQ(read(list, 0, 2).value(), (Bytes{9, 10, 11, 12, 5, 6, 7, 8}));
}

// The head is the box's: what a dropped transaction changed, saved or not, is gone for the next one, which
// goes on from the committed head through a handle held open across the abort (so the state stays registered).
TEST_F(FixedBytesListTxnTest, AnAbortedTransactionsChangesAreNotKept) {
  using Locked = DBFixedBytesList<Meta32>;
  struct Case {
    const char* what;
    klib::Future<DBResult<void>> (*op)(Locked&, DBContextWriteLocked&);
  };
  const Case cases[] = {
      {"append",
       [](Locked& l, DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
         // The pieces are a local of this coroutine, so its frame keeps them until append has
         // finished. Returning append's future directly would destroy them first.
         const std::vector<Bytes> pieces = {{7, 7, 7, 7}, {8, 8, 8, 8}};
         co_return co_await l.append(ctx, pieces);
       }},
      {"move", [](Locked& l, DBContextWriteLocked& ctx) { return l.move_elems(ctx, 0, 2); }},
      {"clear and a new element size",
       [](Locked& l, DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
         if (auto r = co_await l.clear(ctx); !r) co_return r;
         // Leaves the list with a size of 2. If that outlived the abort, the 4-byte append that
         // follows would be refused.
         co_return l.set_elem_size(2);
       }},
      {"user meta",
       [](Locked& l, DBContextWriteLocked&) -> klib::Future<DBResult<void>> {
         l.meta().a = 0x77;
         l.marks |= kFixedBytesMetaChanged;
         co_return DBResult<void>{};
       }},
  };
  for (const auto& c : cases) {
    // Unsaved, the change sits only in the locked list; saved, it has also gone into the
    // transaction. The abort has to undo both.
    for (bool save : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.what << (save ? ", saved" : ""));
      auto list = create_in_txn();
      DBBox box = list.inner->b;
      ASSERT_TRUE(append_in_txn(list, {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}}));
      auto r = transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<void>> {
        auto locked = co_await list.lock(ctx);
        if (!locked) co_return std::unexpected(locked.error());
        if (auto r = co_await c.op(*locked, ctx); !r) co_return r;
        if (save) {
          if (auto r = co_await locked->save_info(ctx); !r) co_return r;
        }
        // The error returned after a successful op is what makes the transaction abort.
        co_return std::unexpected(DBError(DBErrorKind::LogicErr, "aborted by the test"));
      });
      ASSERT_FALSE(r);
      ASSERT_TRUE(testing::aborted(*db));

      // Goes on from the committed state: three elements plus this one make 4, and the box ends at
      // 52 + 16 = 68.
      ASSERT_TRUE(append_in_txn(list, {{9, 9, 9, 9}}));
      EXPECT_EQ(head(box), (MInfo{4, 4, 32, 52}));
      // The first user meta field takes these 8 bytes, so the 0x77 of the last case must not show
      // up here.
      EXPECT_EQ(stored(box, 20, 8), Bytes(8, 0));
      EXPECT_EQ(read(list, 0, 4).value_or(Bytes{}), (Bytes{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 9, 9, 9, 9}));
      EXPECT_EQ(stored_len(box), 68u);
    }
  }
}

// Another context sees the list as committed: a transaction that saved an append and let the list's lock go
// shows it to nobody else until it commits.
TEST_F(FixedBytesListTxnTest, OthersSeeTheListAsCommitted) {
  auto list = create_in_txn();
  ASSERT_TRUE(append_in_txn(list, {{1, 2, 3, 4}}));
  auto txn = testing::run(db->context());
  {
    // Both locks end with this block while `txn` stays open, so the reads below look at the list
    // during an uncommitted transaction.
    auto l = testing::run(txn.lock());
    auto locked = testing::run(list.lock(l));
    ASSERT_TRUE(locked) << locked.error().message();
    const std::vector<Bytes> piece = {{5, 6, 7, 8}};
    ASSERT_TRUE(testing::run(locked->append(l, piece)));
    ASSERT_TRUE(testing::run(locked->save_info(l)));
  }
  EXPECT_EQ(locked_info(list).count, 1u);
  EXPECT_EQ(read(list, 0, 1).value_or(Bytes{}), (Bytes{1, 2, 3, 4}));
  // The commit takes the context over by move; from here on the second element is visible to
  // others.
  ASSERT_TRUE(testing::run(DBContextWrite::commit(std::move(txn))));
  EXPECT_EQ(locked_info(list).count, 2u);
  EXPECT_EQ(read(list, 0, 2).value_or(Bytes{}), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(FixedBytesListTxnTest, AnotherTransactionsHoldIsAConflict) {
  auto list = create_in_txn();
  // The lambda is a temporary that lives until the end of this statement, so its captures hold
  // until run has finished the coroutine.
  auto r = testing::run([&]() -> klib::Future<DBResult<void>> {
    auto first = co_await db->context();
    auto second = co_await db->context();
    {
      auto l1 = co_await first.lock();
      auto locked = co_await list.lock(l1);
      const std::vector<Bytes> piece = {{1, 2, 3, 4}};
      // The locks go at the end of the block, but `first` is neither committed nor dropped, so its
      // claim on the box data remains and the second transaction runs into it.
      EXPECT_TRUE(locked && co_await locked->append(l1, piece));
    }
    auto l2 = co_await second.lock();
    auto locked = co_await list.lock(l2);
    // An error from the lock or from the append is passed on alike; the test fixes the message,
    // not the step that raises it.
    if (!locked) co_return std::unexpected(locked.error());
    const std::vector<Bytes> piece = {{1, 2, 3, 4}};
    co_return co_await locked->append(l2, piece);
  }());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Try access on occupied resource: Conflict write on box data");
}

TEST_F(FixedBytesListTxnTest, RemovedBoxFailsEveryAccess) {
  auto list = create_in_txn();
  ASSERT_TRUE(append_in_txn(list, {{1, 2, 3, 4}}));
  // The box's lock is held just for this statement, so it is free again when the removal runs.
  uint32_t id = (*list.inner->b.inner()->try_lock())->id;
  ASSERT_TRUE(transact([&](DBContextWriteLocked& ctx) { return DBContextWrite::remove_box(ctx, id); }));
  // The handle outlives the box. Using it must give an error for reads and writes alike, not old
  // data.
  auto out = read(list, 0, 1);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "err msg: Cannot access on removed db box meta");
  auto appended = append_in_txn(list, {{1, 2, 3, 4}});
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().message(), "err msg: Cannot access on removed db box meta");
}

}  // namespace
}  // namespace kdb
