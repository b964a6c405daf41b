/*
 * Checks a persistent stack of variable-length integers against hand-built box images, so the
 * stored byte layout is tested and not only the stack's own output. A typical case builds a box,
 * opens a stack on it through a read context, pops in a write transaction and then reads back the
 * committed bytes and length. Opening comes first, because the transaction locks the opened
 * handle. What the transaction's coroutine returns decides the outcome: a value commits, an error
 * drops the transaction.
 */
#include "kdb/db_collections/db_varint_stack/db_varint_stack.h"

#include <gtest/gtest.h>

#include "kdb/db_collections/testing/collection_test.h"
#include "klib/utils/compact_int/compact_int.h"

namespace kdb {
namespace {

using Bytes = std::vector<uint8_t>;
using Popped = std::vector<std::optional<uint64_t>>;

class VarintStackTest : public testing::CollectionTest {
 protected:
  // A stack box holding the meta {data length, count} and the data.
  DBBox stack_box(uint64_t count, const Bytes& data) {
    // The box starts with length 0 and `store` grows it to the 16 meta bytes plus the data, so
    // {0x05, 0x02, 0xAC} makes a box of 19 bytes.
    DBBox box = new_box();
    EXPECT_TRUE(direct([&](auto& ctx) { return init_collection_box_type(ctx, box, CollectionKind::VarintStack); }));
    Bytes bytes(16);
    klib::CSSerialize<VarintStackMInfo>::write({data.size(), count}, bytes.data());
    bytes.insert(bytes.end(), data.begin(), data.end());
    store(box, 0, bytes);
    return box;
  }

  DBResult<DBVarintStack> open(const DBBox& box) {
    return reading([&](auto& ctx) { return DBVarintStack::open(ctx, box); });
  }

  // Pops `n` times in one transaction, saving when `save` is set; the first failure ends it. With `abort` set
  // the transaction then fails, and is dropped. `seen` gets the meta the last pop left.
  DBResult<Popped> pop(const DBVarintStack& stack, int n, bool save = true, bool abort = false,
                       VarintStackMInfo* seen = nullptr) {
    auto out = transact([&](DBContextWriteLocked& ctx) -> klib::Future<DBResult<Popped>> {
      auto locked = co_await stack.lock(ctx);
      if (!locked) co_return std::unexpected(locked.error());
      Popped out;
      for (int i = 0; i < n; ++i) {
        auto v = co_await locked->pop(ctx);
        // Copied before the error check, so that the meta a failed pop leaves is seen too.
        if (seen) *seen = locked->info;
        if (!v) co_return std::unexpected(v.error());
        out.push_back(*v);
      }
      if (save) {
        if (auto r = co_await locked->save(ctx); !r) co_return std::unexpected(r.error());
      }
      // An error makes `transact` skip the commit. It comes after the save, so that saved changes
      // are dropped as well.
      if (abort) co_return std::unexpected(DBError(DBErrorKind::LogicErr, "aborted by the test"));
      co_return out;
    });
    EXPECT_TRUE(testing::aborted(*db));
    return out;
  }

  // The stored meta as the next transaction reads it.
  VarintStackMInfo stored_meta(const DBBox& box) {
    return klib::CSSerialize<VarintStackMInfo>::read(stored(box, 0, 16).data()).value();
  }
};

TEST_F(VarintStackTest, PopsNewestFirstAndSaveShortensTheBox) {
  // A value is read from its last byte backward, seven bits at a time, lowest first, for as long
  // as the top bit is set: 0xAC gives 44 and continues, 0x02 adds 2 * 128, which makes 300. One
  // byte and one value remain, hence the meta {1, 1}.
  DBBox box = stack_box(2, {0x05, 0x02, 0xAC});
  auto stack = open(box).value();
  VarintStackMInfo seen;
  EXPECT_EQ(pop(stack, 1, false, false, &seen).value(), Popped{300});
  EXPECT_EQ(seen, (VarintStackMInfo{1, 1}));
  EXPECT_EQ(stored_len(box), 19u);  // unsaved pops keep their bytes

  // The first call committed without a save, so 300 is popped again. The third pop finds the stack
  // empty and gives nullopt, which is no failure, so the save still runs.
  EXPECT_EQ(pop(stack, 3).value(), (Popped{300, 5, std::nullopt}));
  EXPECT_EQ(stored_len(box), 16u);
  EXPECT_EQ(stored(box, 0, 16), Bytes(16, 0));
}

// Pops reach other transactions with the commit: the values an aborted transaction popped, saved or not, are
// the next transaction's to pop, and the box keeps them.
TEST_F(VarintStackTest, AnAbortedTransactionsPopsAreTheNextOnesToo) {
  DBBox box = stack_box(2, {0x05, 0x02, 0xAC});
  auto stack = open(box).value();
  // Both rounds and the final pop share one handle, so pops that outlived an abort in memory would
  // show up as missing values here.
  for (bool save : {false, true}) {
    ASSERT_FALSE(pop(stack, 2, save, true)) << "saved " << save;
    EXPECT_EQ(stored_meta(box), (VarintStackMInfo{3, 2})) << "saved " << save;
    EXPECT_EQ(stored_len(box), 19u) << "saved " << save;
  }
  EXPECT_EQ(pop(stack, 1).value(), Popped{300});
  EXPECT_EQ(stored_meta(box), (VarintStackMInfo{1, 1}));
}

TEST_F(VarintStackTest, SaveWithoutPopsWritesNothing) {
  DBBox box = stack_box(1, {0x05});
  auto stack = open(box).value();
  // Byte 8 lies in the count, which follows the 8-byte data length. A save that wrote the meta as
  // it was opened would overwrite the 9.
  store(box, 8, {9});  // a count changed behind the stack's back stays
  EXPECT_EQ(pop(stack, 0).value(), Popped{});
  EXPECT_EQ(stored(box, 8, 1), Bytes{9});
}

TEST_F(VarintStackTest, ValuesOfEveryLength) {
  // Seven bits fit in a byte: 127 takes one byte, 128 and 300 two, 2^35 six, and the last two
  // values the full ten.
  const uint64_t values[] = {0, 127, 128, 300, uint64_t(1) << 35, uint64_t(1) << 63, UINT64_MAX};
  Bytes data;
  for (uint64_t v : values) klib::write_varint_backward(v, data);
  DBBox box = stack_box(std::size(values), data);
  auto stack = open(box).value();
  // One pop more than there are values, to reach the empty stack behind the oldest one.
  auto popped = pop(stack, std::size(values) + 1).value();
  Popped want(std::rbegin(values), std::rend(values));
  want.push_back(std::nullopt);
  EXPECT_EQ(popped, want);
}

TEST_F(VarintStackTest, UnterminatedValueFailsAndChangesNothing) {
  struct Case {
    const char* what;
    Bytes data;
  };
  // Both bytes of the first case have the top bit set, so the data runs out before a value ends.
  // In the second, bytes remain, but no 64-bit value needs more than ten.
  const Case cases[] = {
      {"short data", {0x81, 0x82}},
      {"ten continued bytes", Bytes(12, 0x80)},
  };
  for (const auto& c : cases) {
    DBBox box = stack_box(1, c.data);
    auto stack = open(box).value();
    VarintStackMInfo seen;
    auto r = pop(stack, 1, true, false, &seen);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message(), "Compact int err: reach unexpected end when read varint") << c.what;
    EXPECT_EQ(seen, (VarintStackMInfo{c.data.size(), 1})) << c.what;
  }
}

TEST_F(VarintStackTest, OpenChecksTheBox) {
  auto shared = open(stack_box(0, {})).value();
  // While `shared` is alive, opening its box again must give the same shared state, not a second
  // copy.
  EXPECT_EQ(open(shared.inner->b.b)->inner.get(), shared.inner.get());

  // This box is empty as well as wrongly typed; the error expected is the one for the type.
  DBBox list_box = new_box();
  ASSERT_TRUE(direct([&](auto& ctx) { return init_collection_box_type(ctx, list_box, CollectionKind::BytesList); }));
  auto wrong = open(list_box);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "Read or write on wrong data type.");

  // The type is right here, but 12 bytes cannot hold the 16-byte meta.
  DBBox short_box = new_box(12);
  ASSERT_TRUE(direct([&](auto& ctx) { return init_collection_box_type(ctx, short_box, CollectionKind::VarintStack); }));
  auto short_meta = open(short_box);
  ASSERT_FALSE(short_meta);
  EXPECT_EQ(short_meta.error().kind(), DBErrorKind::CSSerializeErr);
  EXPECT_NE(short_meta.error().message().find("kdb::db_collections::db_varint_stack::MInfo<()>"), std::string::npos);
}

}  // namespace
}  // namespace kdb
