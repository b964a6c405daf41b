/*
 * Checks loose lists of fixed-width rows by editing them in write transactions and then looking at
 * the result through a new transaction or as raw committed bytes. An edit goes through the storage
 * lock, the list's lock, the test's body, the list's save and the commit, in that order. What is
 * not saved never reaches the box, and what is not committed goes with the transaction. A second
 * fixture builds its boxes byte by byte, to get lists whose free slots are in a varint stack
 * instead of a B-tree map.
 */
#include "kdb/db_collections/db_loose_list/loose_list.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "kdb/db_collections/db_bytes_list/types.h"
#include "kdb/db_collections/testing/collection_test.h"
#include "klib/testing/manual_waker.h"

namespace kdb::loose_list_test {
namespace {

using Bytes = std::vector<uint8_t>;
using List = DBLooseList<PlainMInfo>;
using Locked = DBLooseListLocked<PlainMInfo>;

// Sixteen bytes match the row length create_list asks for, so a stored row takes 17 bytes with its
// flag byte.
Bytes row(uint8_t b) { return Bytes(16, b); }

// Helpers shared by the tests. They build on each other: edit runs edit_in, which runs with, so a
// test that needs the transaction afterwards calls begin and edit_in itself and then picks commit
// or drop.
class LooseListTest : public testing::CollectionTest {
 protected:
  DBContextWrite begin() { return testing::run(db->context()); }

  template <class Body>
  auto with(DBContextWrite& txn, Body body) {
    using Out = klib::PollOutput<std::invoke_result_t<Body&, DBContextWrite::Locked&>>;
    // The closure is a temporary and the coroutine refers to its captures, so run must drive it to
    // its end within this expression. The storage lock is a local of the coroutine and goes with
    // it, which leaves the transaction free to be locked again or committed.
    return testing::run([&]() -> klib::Future<Out> {
      auto l = co_await txn.lock();
      co_return co_await body(l);
    }());
  }

  // Drops a transaction without commit and waits until its abort has released its id.
  void drop(DBContextWrite txn) {
    // The id is read before the move, since afterwards txn no longer owns the transaction. Closing
    // the inner block destroys gone, and that starts the abort.
    uint32_t id = txn.id();
    { DBContextWrite gone = std::move(txn); }
    ASSERT_TRUE(testing::aborted(*db, id));
  }

  void commit(DBContextWrite txn) {
    auto r = testing::run(DBContextWrite::commit(std::move(txn)));
    ASSERT_TRUE(r) << r.error().message();
  }

  // Runs `body(ctx, locked list)` in `txn` and saves the list.
  template <class Body>
  void edit_in(DBContextWrite& txn, const List& list, Body body) {
    // The body answers with a plain Future<void>, so its failures show up as test expectations and
    // do not keep the save from running.
    auto r = with(txn, [&](DBContextWriteLocked& l) -> klib::Future<DBResult<void>> {
      auto locked = co_await list.lock(l);
      if (!locked) co_return std::unexpected(locked.error());
      co_await body(l, *locked);
      // The save has to run while the list is still locked: the meta record is a private copy and
      // reaches the box only through it.
      co_return co_await locked->save(l);
    });
    // A fatal assertion returns from this helper only; the test that called it goes on.
    ASSERT_TRUE(r) << r.error().message();
  }

  template <class Body>
  void edit(const List& list, Body body) {
    auto txn = begin();
    edit_in(txn, list, body);
    commit(std::move(txn));
  }

  // A new, empty box, committed. (Boxes made through the direct context are unknown to the write cache, so
  // a transaction could not commit them.)
  DBBox new_box() {
    auto txn = begin();
    auto box = with(txn, [&](DBContextWriteLocked& l) { return kdb::new_box(l); });
    EXPECT_TRUE(box) << box.error().message();
    commit(std::move(txn));
    return std::move(*box);
  }

  // A committed, empty list of 16-byte rows.
  List create_list() {
    // The box is committed by its own transaction first, so the one that creates the list finds it
    // as an existing box.
    DBBox box = new_box();
    auto txn = begin();
    auto list = with(txn, [&](DBContextWriteLocked& l) { return List::create(l, box, 16); });
    // Non-fatal, because gtest's fatal assertions need a function returning void and this one
    // returns the list.
    EXPECT_TRUE(list) << list.error().message();
    commit(std::move(txn));
    return std::move(*list);
  }

  // The list's slot count and free-map size as a new transaction sees them.
  std::pair<uint64_t, uint64_t> counts(const List& list) {
    // This transaction is neither saved nor committed, so looking at the counts changes nothing.
    // Being new, it sees what earlier transactions committed and not what a list remembered while
    // it was locked.
    auto txn = begin();
    return with(txn, [&](DBContextWriteLocked& l) -> klib::Future<std::pair<uint64_t, uint64_t>> {
      auto locked = co_await list.lock(l);
      // Coroutine bodies use EXPECT throughout, as gtest's fatal assertions leave with a plain
      // return statement, which a coroutine may not contain.
      EXPECT_TRUE(locked);
      co_return std::pair{locked->meta().slot_count, locked->free_count()};
    });
  }

  // Committed bytes and length, as a reader sees them.
  Bytes committed(const DBBox& box, uint64_t pos, uint64_t n) {
    // Positions count from the start of the box, meta record included. For a 16-byte-row list,
    // slot i begins at 17 + i x 17; slot 1 is at 34.
    Bytes out(n);
    auto r = reading([&](DBContext& ctx) { return box_read(ctx, box, pos, out); });
    EXPECT_TRUE(r);
    return out;
  }
  uint64_t committed_len(const DBBox& box) {
    return reading([&](DBContext& ctx) { return box_len(ctx, box); });
  }

  // A committed box of the given kind holding `bytes`.
  DBBox box_with(CollectionKind kind, const Bytes& bytes) {
    DBBox box = new_box();
    auto txn = begin();
    auto r = with(txn, [&](DBContextWriteLocked& l) -> klib::Future<DBResult<void>> {
      // The new box is empty, so it gets its kind and its length before the bytes go in. Nothing
      // checks that the bytes suit the kind, which lets tests build records that a list would not
      // write itself.
      if (auto r = co_await init_collection_box_type(l, box, kind); !r) co_return r;
      if (auto r = from_box(co_await box_ensure_len(l, box, bytes.size())); !r) co_return r;
      co_return from_box(co_await box_write(l, box, 0, bytes));
    });
    EXPECT_TRUE(r) << r.error().message();
    commit(std::move(txn));
    return box;
  }

  PlainMInfo stored_meta(const DBBox& box) {
    // A plain record is 17 bytes long. If it does not decode, the expectation fails and the caller
    // gets a default record instead of reading an absent value.
    auto meta = decode_meta<PlainMInfo>(committed(box, 0, 17));
    EXPECT_TRUE(meta);
    return meta.value_or(PlainMInfo{});
  }

  // Does not wait: the box's own lock must be free at the call, because the result of try_lock is
  // used unchecked.
  uint32_t id_of(const DBBox& box) { return (*box.inner()->try_lock())->id; }
};

TEST_F(LooseListTest, NewListIsItsRecordAndAnEmptyFreeMap) {
  List list = create_list();
  const DBBox& box = list.inner->b;
  // The record alone: an empty list has no slot bytes after it.
  EXPECT_EQ(committed_len(box), 17u);
  PlainMInfo meta = stored_meta(box);
  EXPECT_EQ(meta.slot_count, 0u);
  EXPECT_EQ(meta.row_len, 16u);
  EXPECT_EQ(meta.reserved, 0u);
  // The free slots live in a box of their own, named by id in the record.
  EXPECT_NE(meta.free_store_box, id_of(box));
  EXPECT_EQ(counts(list), (std::pair<uint64_t, uint64_t>{0, 0}));
}

TEST_F(LooseListTest, DataListRecordCarriesTheBytesListInfo) {
  DBBox box = new_box();
  BLInfo info;
  info.config = {4096, 0.1f, 3, klib::CompressMethod::Lz4Block, 0};
  auto txn = begin();
  auto list = with(txn, [&](DBContextWriteLocked& l) { return DBLooseList<BLMInfo>::create(l, box, 4096, info); });
  ASSERT_TRUE(list) << list.error().message();
  commit(std::move(txn));
  // The record is 30 bytes longer than a plain list's 17, as it also carries the bytes list's
  // info.
  EXPECT_EQ(committed_len(box), 47u);
  auto meta = decode_meta<BLMInfo>(committed(box, 0, 47));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->row_len, 4096u);
  EXPECT_EQ(meta->ext, info);
}

TEST_F(LooseListTest, OpeningTwiceSharesOneState) {
  List list = create_list();
  auto txn = begin();
  auto again = with(txn, [&](DBContextWriteLocked& l) { return List::open(l, list.inner->b); });
  ASSERT_TRUE(again) << again.error().message();
  // The same pointer, not merely equal contents: the shared state serialises the users of a box,
  // so two states for one box would let two users in at once.
  EXPECT_EQ(again->inner.get(), list.inner.get());
}

TEST_F(LooseListTest, OpenRefusesBoxesOfOtherKinds) {
  // Starting from a real record keeps its other fields valid, so that only the free store's id can
  // be the reason for the refusal.
  PlainMInfo meta = stored_meta(create_list().inner->b);
  auto open = [&](const DBBox& b) {
    auto txn = begin();
    return with(txn, [&](DBContextWriteLocked& l) { return List::open(l, b); });
  };
  // A free store naming a box that holds a loose list.
  meta.free_store_box = id_of(create_list().inner->b);
  // The outer box has the right kind and a decodable record, so the error comes from following
  // free_store_box to a box of the wrong kind.
  auto wrong_store = open(box_with(CollectionKind::LooseList, encode_meta(meta)));
  ASSERT_FALSE(wrong_store);
  EXPECT_EQ(wrong_store.error().kind(), DBErrorKind::WrongBoxType);
  // A list box of another type.
  EXPECT_EQ(open(box_with(CollectionKind::VarintStack, Bytes(17))).error().kind(), DBErrorKind::WrongBoxType);
}

TEST_F(LooseListTest, FreeMapOfOtherWidthsIsRefused) {
  PlainMInfo meta = stored_meta(create_list().inner->b);
  // A u64 -> u64 map where the free slots should be.
  DBBox map_box = new_box();
  auto txn = begin();
  ASSERT_TRUE(with(txn, [&](DBContextWriteLocked& l) -> klib::Future<DBResult<void>> {
    // The box does hold a B-tree map, so its kind passes. A free map is a set of u64 slots without
    // values, and it is the value width here that does not fit.
    auto map = co_await DBConstSizeBTreeMap<uint64_t, uint64_t>::create(l, map_box, 1024, true);
    if (!map) co_return std::unexpected(map.error());
    co_return DBResult<void>{};
  }));
  // The map must be committed before the list is opened, since the opening happens in another
  // transaction.
  commit(std::move(txn));
  meta.free_store_box = id_of(map_box);
  DBBox list_box = box_with(CollectionKind::LooseList, encode_meta(meta));
  auto txn2 = begin();
  auto opened = with(txn2, [&](DBContextWriteLocked& l) { return List::open(l, list_box); });
  ASSERT_FALSE(opened);
  // InvalidParam instead of WrongBoxType tells this refusal, over the widths, apart from one over
  // the box's kind.
  EXPECT_EQ(opened.error().kind(), DBErrorKind::InvalidParam);
  EXPECT_EQ(opened.error().text(), "bytes int btree map key/value length not match");
}

TEST_F(LooseListTest, RowsAndTagsReadBack) {
  List list = create_list();
  edit(list, [&](DBContextWriteLocked& l, Locked& locked) -> klib::Future<void> {
    // A push answers with the slot it took. With no free slots the list grows at its end, so the
    // first two rows get slots 0 and 1.
    EXPECT_EQ(co_await locked.push(l, row(0xA1), 0x4F), 0u);
    EXPECT_EQ(co_await locked.push(l, row(0xA2), 0), 1u);
  });
  // Slot 0: 16 row bytes, then the flag byte 0x80 | 0x4F.
  Bytes slot0 = row(0xA1);
  slot0.push_back(0xCF);
  EXPECT_EQ(committed(list.inner->b, 17, 17), slot0);
  EXPECT_EQ(stored_meta(list.inner->b).slot_count, 2u);

  edit(list, [&](DBContextWriteLocked& l, Locked& locked) -> klib::Future<void> {
    auto got = co_await locked.get(l, 0);
    EXPECT_TRUE(got && *got);
    EXPECT_EQ((*got)->value, row(0xA1));
    EXPECT_EQ((*got)->tag, 0x4F);
    // Tag 0 still stores 0x80, so a used slot without a tag differs from a free one.
    EXPECT_EQ(co_await locked.is_used(l, 1), (std::pair<bool, uint8_t>{true, 0}));
    // Beyond the count: no row and no error.
    EXPECT_FALSE((co_await locked.get(l, 2)).value());
    EXPECT_EQ(co_await locked.is_used(l, 2), (std::pair<bool, uint8_t>{false, 0}));
    // An overwrite does not extend the list: slot 2 is past the count of 2, so set answers false.
    EXPECT_EQ(co_await locked.set(l, 2, row(1), 0), false);
    EXPECT_EQ(co_await locked.set(l, 1, row(0xB2), 3), true);
  });
  // Slot 1 begins at 17 + 17 = 34 and its flag byte is 0x80 | 3 = 0x83.
  Bytes slot1 = row(0xB2);
  slot1.push_back(0x83);
  EXPECT_EQ(committed(list.inner->b, 34, 17), slot1);
}

TEST_F(LooseListTest, ASlotSeenInUseIsOverwrittenWithoutReadingItsFlag) {
  List list = create_list();
  edit(list, [&](DBContextWriteLocked& l, Locked& locked) -> klib::Future<void> {
    EXPECT_EQ(co_await locked.push(l, row(1), 0), 0u);
  });
  auto txn = begin();
  edit_in(txn, list, [&](DBContextWriteLocked& l, Locked& locked) -> klib::Future<void> {
    // Reading the row is what makes the locked list remember slot 0 as in use.
    EXPECT_TRUE((co_await locked.get(l, 0)).value());
    // Clear the flag behind the list's back: an overwrite trusts what the list saw.
    uint8_t zero = 0;
    // Slot 0's flag byte follows the 17-byte record and 16 row bytes, at offset 33.
    EXPECT_TRUE(co_await box_write(l, list.inner->b, 17 + 16, std::span<const uint8_t>(&zero, 1)));
    // Had set read the flag byte, it would have found 0 and answered false.
    EXPECT_EQ(co_await locked.set(l, 0, row(2), 0), true);
  });
}

TEST_F(LooseListTest, RemovingTheLastSlotLowersTheCount) {
  List list = create_list();
  edit(list, [&](DBContextWriteLocked& l, Locked& locked) -> klib::Future<void> {
    for (uint8_t i = 0; i < 3; ++i) co_await locked.push(l, row(i), 0);
  });
  edit(list, [&](DBContextWriteLocked& l, Locked& locked) -> klib::Future<void> {
    // Freeing the last slot shortens the list from 3 to 2 and puts nothing into the free map.
    EXPECT_EQ(co_await locked.remove(l, 2), true);
    EXPECT_EQ(locked.meta().slot_count, 2u);
    EXPECT_EQ(co_await locked.remove(l, 2), false) << "a slot beyond the count is not in use";
  });
  EXPECT_EQ(counts(list), (std::pair<uint64_t, uint64_t>{2, 0}));
  // The box must shrink too: 17 + 2 x 17 = 51 bytes, where three slots took 68.
  EXPECT_EQ(committed_len(list.inner->b), 17u + 2 * 17) << "the save cut the freed slot off";
}

TEST_F(LooseListTest, FreedSlotsAreReusedGreatestFirstAfterACommit) {
  List list = create_list();
  edit(list, [&](DBContextWriteLocked& l, Locked& locked) -> klib::Future<void> {
    for (uint8_t i = 0; i < 12; ++i) co_await locked.push(l, row(i), 0);
  });
  edit(list, [&](DBContextWriteLocked& l, Locked& locked) -> klib::Future<void> {
    EXPECT_EQ(co_await locked.remove(l, 4), true);
    EXPECT_EQ(co_await locked.remove(l, 9), true);
    EXPECT_EQ(locked.meta().slot_count, 12u) << "slots inside the list go to the free map";
  });
  EXPECT_EQ(counts(list), (std::pair<uint64_t, uint64_t>{12, 2})) << "the free map was saved and committed";
  EXPECT_EQ(committed(list.inner->b, 17 + 4 * 17 + 16, 1), Bytes{0}) << "slot 4's flag reads free";
  edit(list, [&](DBContextWriteLocked& l, Locked& locked) -> klib::Future<void> {
    // The free map holds 4 and 9 and its greatest key goes first. Once both are taken the map is
    // empty, so the third push grows the list at slot 12.
    EXPECT_EQ(co_await locked.push(l, row(0xC9), 1), 9u);
    EXPECT_EQ(co_await locked.push(l, row(0xC4), 2), 4u);
    EXPECT_EQ(co_await locked.push(l, row(0xCC), 3), 12u);
  });
  EXPECT_EQ(counts(list), (std::pair<uint64_t, uint64_t>{13, 0}));
  // Slot 4 begins at 17 + 4 x 17 = 85, and its flag byte is 0x80 | 2 = 0x82.
  Bytes slot4 = row(0xC4);
  slot4.push_back(0x82);
  EXPECT_EQ(committed(list.inner->b, 17 + 4 * 17, 17), slot4);
}

TEST_F(LooseListTest, FreeingTheLastSlotTrimsTheFreeSlotsBelowItOnSave) {
  List list = create_list();
  edit(list, [&](DBContextWriteLocked& l, Locked& locked) -> klib::Future<void> {
    for (uint8_t i = 0; i < 11; ++i) co_await locked.push(l, row(i), 0);
    // Slot 10 stays in use above the freed ones, so this save has nothing to trim and the count
    // remains 11.
    for (uint64_t i : {2, 7, 8, 9}) EXPECT_EQ(co_await locked.remove(l, i), true);
  });
  EXPECT_EQ(counts(list), (std::pair<uint64_t, uint64_t>{11, 4}));
  edit(list, [&](DBContextWriteLocked& l, Locked& locked) -> klib::Future<void> {
    EXPECT_EQ(co_await locked.remove(l, 10), true);
    // The removal itself takes off slot 10 alone; the free slots 9, 8 and 7 below it wait for the
    // save.
    EXPECT_EQ(locked.meta().slot_count, 10u);
  });
  // The save cut 9, 8 and 7 off the end and out of the free map, stopping at slot 6, which is in
  // use. Slot 2 is the one free slot left.
  EXPECT_EQ(counts(list), (std::pair<uint64_t, uint64_t>{7, 1}));
  EXPECT_EQ(committed_len(list.inner->b), 17u + 7 * 17);
  EXPECT_EQ(stored_meta(list.inner->b).slot_count, 7u);
  edit(list, [&](DBContextWriteLocked& l, Locked& locked) -> klib::Future<void> {
    EXPECT_EQ(co_await locked.trim(l), 0u) << "slot 2 lies below a slot in use";
    // Slot 2 comes from the free map. After that the list grows at 7, which shows that the trimmed
    // slots are no longer on offer.
    EXPECT_EQ(co_await locked.push(l, row(1), 0), 2u);
    EXPECT_EQ(co_await locked.push(l, row(1), 0), 7u);
  });
}

TEST_F(LooseListTest, TrimCutsEveryFreeSlotAtTheEnd) {
  List list = create_list();
  edit(list, [&](DBContextWriteLocked& l, Locked& locked) -> klib::Future<void> {
    for (uint8_t i = 0; i < 6; ++i) co_await locked.push(l, row(i), 0);
    for (uint64_t i : {1, 3, 4}) co_await locked.remove(l, i);
    EXPECT_EQ(co_await locked.trim(l), 0u) << "slot 5 is in use";
    // With slot 5 gone the count is 5, and the free slots 4 and 3 are now at the end. Trim cuts
    // those two and stops at slot 2, which holds a row, leaving only slot 1 in the free map.
    co_await locked.remove(l, 5);
    EXPECT_EQ(locked.meta().slot_count, 5u);
    EXPECT_EQ(co_await locked.trim(l), 2u);
    EXPECT_EQ(locked.meta().slot_count, 3u);
    EXPECT_EQ(locked.free_count(), 1u);
  });
  EXPECT_EQ(counts(list), (std::pair<uint64_t, uint64_t>{3, 1}));
  EXPECT_EQ(committed_len(list.inner->b), 17u + 3 * 17);
}

TEST_F(LooseListTest, AReservedSlotFreedBeforeItsWriteIsNeverWritten) {
  List list = create_list();
  edit(list, [&](DBContextWriteLocked& l, Locked& locked) -> klib::Future<void> {
    co_await locked.push(l, row(1), 0);
    // Reserving hands out a slot and counts it without writing a row, so until its first write
    // only the locked list knows that it is taken.
    EXPECT_EQ(co_await locked.reserve(l), 1u);
    EXPECT_EQ(locked.meta().slot_count, 2u);
    EXPECT_EQ(co_await box_len(l, list.inner->b), 17u + 2 * 17) << "reserving grows the data to hold the slot";
    // The reserved slot counts as in use, although its flag byte still says free.
    EXPECT_EQ(co_await locked.is_used(l, 1), (std::pair<bool, uint8_t>{false, 0}));
    // Judged by its flag byte the slot would be free and this would answer false; the list's own
    // note of reserved slots makes it true. The second removal finds slot 1 beyond the count.
    EXPECT_EQ(co_await locked.remove(l, 1), true);
    EXPECT_EQ(locked.meta().slot_count, 1u);
    EXPECT_EQ(co_await locked.remove(l, 1), false);
  });
  EXPECT_EQ(counts(list), (std::pair<uint64_t, uint64_t>{1, 0}));
}

TEST_F(LooseListTest, ASaveWithoutChangesWritesNothing) {
  List list = create_list();
  auto txn = begin();
  // The body does nothing, but edit_in still runs the save, so the empty set of touched boxes is
  // the save's doing.
  edit_in(txn, list, [&](DBContextWriteLocked&, Locked&) -> klib::Future<void> { co_return; });
  EXPECT_EQ(txn.touched().len(), 0u) << "no box was written";
}

TEST_F(LooseListTest, AnAbortedTransactionTakesTheListsChangesWithIt) {
  List list = create_list();
  auto txn = begin();
  edit_in(txn, list, [&](DBContextWriteLocked& l, Locked& locked) -> klib::Future<void> {
    EXPECT_EQ(co_await locked.push(l, row(7), 0), 0u);
    EXPECT_EQ(co_await locked.push(l, row(8), 0), 1u);
  });
  // The save has already run inside this transaction, so the abort has to undo a written record
  // and two slots, not just unsaved memory.
  drop(std::move(txn));
  EXPECT_EQ(counts(list), (std::pair<uint64_t, uint64_t>{0, 0}));
  edit(list, [&](DBContextWriteLocked& l, Locked& locked) -> klib::Future<void> {
    // The same list handle is used again. Had it kept the count of 2 from the aborted transaction,
    // the row would land in slot 2.
    EXPECT_EQ(co_await locked.push(l, row(9), 0), 0u) << "the count is the committed one";
  });
  EXPECT_EQ(counts(list), (std::pair<uint64_t, uint64_t>{1, 0}));
}

// The holder of a list may give the storage lock up and wait for it again while it keeps the list, as the
// B-tree pass of a save does. A second user that waited for the list with the storage lock in hand would
// block the holder for ever.
TEST_F(LooseListTest, ASecondLockWaitsForTheFirstWithoutTheStorageLock) {
  List list = create_list();
  auto txn = begin();
  // The locks are taken by hand here, since both transactions have to hold or wait for them across
  // several steps.
  auto l = testing::run(txn.lock());
  // Kept in an optional so that the list can be let go at a chosen moment further down.
  std::optional<DBResult<Locked>> first = testing::run(list.lock(l));
  ASSERT_TRUE(*first);
  l.guard().reset();  // the holder lets storage go; the list stays locked
  auto other = begin();
  auto ol = testing::run(other.lock());
  auto second = list.lock(ol);
  klib::testing::ManualWaker waker;
  // A single poll starts the wait without blocking the test's thread; the first holder has the
  // list, so it cannot finish.
  EXPECT_TRUE(waker.poll(second).is_pending());
  EXPECT_FALSE(ol.guard()) << "a waiter for the list lets the storage lock go";
  auto back = l.lock_into();
  klib::testing::ManualWaker holder;
  ASSERT_TRUE(holder.poll(back).is_ready()) << "the holder takes the storage lock back while the other waits";
  EXPECT_TRUE(waker.poll(second).is_pending());
  // The second user needs the list and the storage lock, so the holder gives up both before run
  // waits for it. Keeping either would leave that wait without an end.
  l.guard().reset();
  first.reset();
  auto locked = testing::run(std::move(second));
  EXPECT_TRUE(locked);
  EXPECT_TRUE(ol.guard()) << "the waiter has the storage lock again once it has the list";
}

TEST_F(LooseListTest, RemoveBoxQueuesTheFreeStoreAndMarksTheListRemoved) {
  List list = create_list();
  uint32_t store_id = stored_meta(list.inner->b).free_store_box;
  auto txn = begin();
  std::vector<uint32_t> work;
  auto r = with(txn, [&](DBContextWriteLocked& l) { return List::remove_box(l, list.inner->b, work); });
  ASSERT_TRUE(r) << r.error().message();
  // The free store's box is not removed by this call: its id goes into work, for the caller to
  // deal with.
  EXPECT_EQ(work, std::vector<uint32_t>{store_id});
  // The mark is on the box as soon as the call returns, with the transaction still uncommitted.
  EXPECT_TRUE((*list.inner->b.inner()->try_lock())->ctx_flags & kCtxRemove);
}

// A list of 13 slots whose free slots are kept in a varint stack holding `stored` (backward varints).
class StackListTest : public LooseListTest {
 protected:
  // Writes the stack's 16-byte meta by hand: data length at 0 and count at 8, both u64 with the
  // low byte first, so one byte each is enough below 256. Values below 128 are single bytes,
  // newest last: {0x03, 0x07, 0x0C} pops as 12, 7, 3.
  void make(Bytes stored, uint64_t count) {
    Bytes stack(16, 0);
    stack[0] = uint8_t(stored.size());
    stack[8] = uint8_t(count);
    stack.insert(stack.end(), stored.begin(), stored.end());
    stack_box = box_with(CollectionKind::VarintStack, stack);
    PlainMInfo meta{.slot_count = 13, .free_store_box = id_of(stack_box), .row_len = 16};
    Bytes list_bytes = encode_meta(meta);
    // Thirteen slots of zero bytes follow the record, 17 + 13 x 17 = 238 bytes in all, so the box
    // is as long as the slot count says.
    list_bytes.resize(17 + 13 * 17);
    list_box = box_with(CollectionKind::LooseList, list_bytes);
    auto txn = begin();
    auto opened = with(txn, [&](DBContextWriteLocked& l) { return List::open(l, list_box); });
    ASSERT_TRUE(opened) << opened.error().message();
    commit(std::move(txn));
    list.emplace(std::move(*opened));
  }

  // Both boxes are null and the list is empty until make has run; another call replaces all three.
  DBBox stack_box{nullptr};
  DBBox list_box{nullptr};
  std::optional<List> list;
};

TEST_F(StackListTest, OpensAndLocksWithoutChangingABox) {
  make({0x03, 0x07, 0x0C}, 3);
  auto txn = begin();
  edit_in(txn, *list, [&](DBContextWriteLocked&, Locked& locked) -> klib::Future<void> {
    // Opening and locking keep the stack as it is; the move to a free map waits until a slot is
    // taken.
    EXPECT_TRUE(std::holds_alternative<DBVarintStack::Locked>(locked.free_store()));
    EXPECT_EQ(locked.free_count(), 3u);
    co_return;
  });
  EXPECT_EQ(txn.touched().len(), 0u) << "locking and saving an unchanged list wrote nothing";
}

TEST_F(StackListTest, TheFirstSlotTakenMovesAnEmptyStackIntoANewFreeMapOnce) {
  make({}, 0);
  uint32_t stack_id = id_of(stack_box);
  auto txn = begin();
  edit_in(txn, *list, [&](DBContextWriteLocked& l, Locked& locked) -> klib::Future<void> {
    // The stack has no slot to give, so the list grows past its 13 slots. The free store is
    // replaced all the same.
    EXPECT_EQ(co_await locked.push(l, row(1), 0), 13u);
    EXPECT_TRUE(std::holds_alternative<BTreeMapEditor>(locked.free_store()));
    uint32_t map_id = locked.meta().free_store_box;
    EXPECT_NE(map_id, stack_id);
    EXPECT_EQ(co_await locked.push(l, row(2), 0), 14u);
    EXPECT_EQ(locked.meta().free_store_box, map_id) << "a list is upgraded once";
  });
  // Checked before the commit: the mark is set by the upgrade itself, while the stack is still the
  // committed free store.
  EXPECT_TRUE((*stack_box.inner()->try_lock())->ctx_flags & kCtxRemove) << "the stack's box goes at commit";
  commit(std::move(txn));
  PlainMInfo meta = stored_meta(list_box);
  EXPECT_EQ(meta.slot_count, 15u);
  EXPECT_NE(meta.free_store_box, stack_id);
  EXPECT_EQ(counts(*list), (std::pair<uint64_t, uint64_t>{15, 0}));
}

TEST_F(StackListTest, UpgradeMovesTheStackedSlotsIntoTheFreeMapOnceEach) {
  // Slot 7 was pushed twice; slot 3 first, so it comes off the stack last.
  make({0x03, 0x07, 0x07}, 3);
  edit(*list, [&](DBContextWriteLocked& l, Locked& locked) -> klib::Future<void> {
    // The stack gives 7, 7 and 3, and inserting a key the map already has changes nothing, so the
    // map becomes {3, 7}. The push takes the greatest, 7, and 3 remains.
    EXPECT_EQ(co_await locked.push(l, row(1), 0), 7u);
    EXPECT_TRUE(std::holds_alternative<BTreeMapEditor>(locked.free_store()));
    EXPECT_EQ(locked.free_count(), 1u) << "the duplicate went in once";
  });
  EXPECT_EQ(counts(*list), (std::pair<uint64_t, uint64_t>{13, 1}));
  edit(*list, [&](DBContextWriteLocked& l, Locked& locked) -> klib::Future<void> {
    EXPECT_EQ(co_await locked.push(l, row(2), 0), 3u);
    // With 3 gone the map is empty and the list grows. A duplicate kept by the upgrade would have
    // come out here as a second 7, over a row in use.
    EXPECT_EQ(co_await locked.push(l, row(3), 0), 13u) << "slot 7 is not handed out twice";
  });
  EXPECT_EQ(counts(*list), (std::pair<uint64_t, uint64_t>{14, 0}));
}

// An upgrade pops every slot off the stack; aborted, it leaves the stack in place with its slots, which the next
// transaction hands out again instead of growing the list. Another user of the stack keeps its shared state
// alive across the two transactions.
TEST_F(StackListTest, AnAbortedUpgradeLeavesTheStackInPlace) {
  struct Case {
    Bytes stored;
    uint64_t count;
    uint64_t pushed_to;  // the greatest free slot, or the slot past the end
  };
  for (const Case& c : {Case{{}, 0, 13}, Case{{0x03, 0x07, 0x0C}, 3, 12}}) {
    SCOPED_TRACE(::testing::Message() << c.count << " free slots");
    make(c.stored, c.count);
    uint32_t stack_id = id_of(stack_box);
    // Holding this handle keeps the stack's registered state from being dropped between the
    // transactions, so pops wrongly kept there would show up in the second one.
    auto held = reading([&](DBContext& ctx) { return DBVarintStack::open(ctx, stack_box); });
    ASSERT_TRUE(held) << held.error().message();
    auto txn = begin();
    edit_in(txn, *list, [&](DBContextWriteLocked& l, Locked& locked) -> klib::Future<void> {
      EXPECT_EQ(co_await locked.push(l, row(1), 0), c.pushed_to);
    });
    drop(std::move(txn));
    // The committed record still names the stack, since the new map's id went with the aborted
    // transaction.
    EXPECT_EQ(stored_meta(list_box).free_store_box, stack_id);
    auto again = begin();
    edit_in(again, *list, [&](DBContextWriteLocked& l, Locked& locked) -> klib::Future<void> {
      EXPECT_TRUE(std::holds_alternative<DBVarintStack::Locked>(locked.free_store()));
      EXPECT_EQ(locked.free_count(), c.count);
      // The same slot comes out as in the aborted try: 13 for the empty stack, 12 for the one
      // holding 3, 7 and 12.
      EXPECT_EQ(co_await locked.push(l, row(2), 0), c.pushed_to);
    });
    commit(std::move(again));
    // The empty stack ends with 14 slots and none free. The other keeps its 13 slots, with 3 and 7
    // still free.
    EXPECT_EQ(counts(*list), (std::pair<uint64_t, uint64_t>{c.pushed_to == 13 ? 14 : 13, c.count ? c.count - 1 : 0}));
  }
}

}  // namespace
}  // namespace kdb::loose_list_test
