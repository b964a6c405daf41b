/*
 * Drives the meta box against a stored box and checks the bytes and lengths that end up there, not
 * just the returned results. Each test starts with a new box from SetUp, runs its calls through
 * `direct` or `reading`, and compares against `stored` and `stored_len`. The record used takes
 * nine bytes, so data byte p is expected at box offset 9 + p.
 */
#include "kdb/db_collections/db_box_with_meta/db_box_with_meta.h"

#include <gtest/gtest.h>

#include <optional>

#include "kdb/db_collections/testing/collection_test.h"

namespace kdb {
namespace {

// Encodes to 9 bytes: 8 for `a`, low byte first, then 1 for `flag`. The padding that sizeof would
// count is not stored.
struct Meta {
  uint64_t a = 0;
  bool flag = false;
  static constexpr std::string_view kCsTypeName = "test::Meta";
  static constexpr auto kCsFields = std::tuple{&Meta::a, &Meta::flag};
};
constexpr uint64_t S = 9;
static_assert(DBBoxWithMeta<Meta>::kMetaSize == S);

class BoxWithMetaTest : public testing::CollectionTest {
 protected:
  void SetUp() override {
    CollectionTest::SetUp();
    bm.emplace(new_box());
  }
  std::optional<DBBoxWithMeta<Meta>> bm;
};

TEST_F(BoxWithMetaTest, WriteMetaOnAnEmptyBoxGivesExactlyTheRecord) {
  ASSERT_TRUE(direct([&](auto& ctx) { return bm->write_meta(ctx, Meta{0x0102, true}); }));
  EXPECT_EQ(stored_len(bm->b), S);
  EXPECT_EQ(stored(bm->b, 0, S), (std::vector<uint8_t>{2, 1, 0, 0, 0, 0, 0, 0, 1}));
  auto meta = reading([&](auto& ctx) { return bm->read_meta(ctx); });
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->a, 0x0102u);
}

TEST_F(BoxWithMetaTest, LengthRules) {
  struct Step {
    const char* what;
    int op;  // 0 set_data_len_in, 1 set_data_len, 2 write_data at `n` of 3 bytes
    uint64_t n;
    uint64_t len_after;
  };
  // The steps share one box and build on each other, so their order matters. The write past the
  // end puts 3 bytes at data position 20, which makes the box 9 + 20 + 3 = 32 bytes long, or S +
  // 23.
  const Step steps[] = {
      {"grow to the meta", 0, 0, S},        {"already long enough", 0, 0, S}, {"grow the data", 0, 10, S + 10},
      {"never shrinks", 0, 4, S + 10},      {"write inside", 2, 2, S + 10},   {"write past the end", 2, 20, S + 23},
      {"explicit truncation", 1, 4, S + 4},
  };
  for (const auto& s : steps) {
    const uint8_t data[] = {7, 8, 9};
    auto r = direct([&](DBStorageContext& ctx) -> klib::Future<DBResult<void>> {
      if (s.op == 0) co_return co_await bm->set_data_len_in(ctx, s.n);
      if (s.op == 1) co_return co_await bm->set_data_len(ctx, s.n);
      co_return co_await bm->write_data(ctx, s.n, data);
    });
    ASSERT_TRUE(r) << s.what;
    EXPECT_EQ(stored_len(bm->b), s.len_after) << s.what;
  }
}

TEST_F(BoxWithMetaTest, DataNeverOverlapsTheMeta) {
  const uint8_t data[] = {0xAA, 0xBB};
  ASSERT_TRUE(direct([&](auto& ctx) -> klib::Future<DBResult<void>> {
    if (auto r = co_await bm->write_meta(ctx, Meta{5, false}); !r) co_return r;
    co_return co_await bm->write_data(ctx, 0, data);
  }));
  EXPECT_EQ(stored(bm->b, S, 2), (std::vector<uint8_t>{0xAA, 0xBB}));
  std::vector<uint8_t> back(2);
  ASSERT_TRUE(reading([&](auto& ctx) { return bm->read_data(ctx, 0, back); }));
  EXPECT_EQ(back, (std::vector<uint8_t>{0xAA, 0xBB}));
  EXPECT_EQ(reading([&](auto& ctx) { return bm->read_meta(ctx); })->a, 5u);
}

TEST_F(BoxWithMetaTest, ReadMetaRefusesBadBytes) {
  // The ninth byte is the flag, and 2 is neither false nor true, so the decode has to fail instead
  // of taking it for true.
  store(bm->b, 0, {1, 0, 0, 0, 0, 0, 0, 0, 2});
  auto bad_bool = direct([&](auto& ctx) { return bm->read_meta(ctx); });
  ASSERT_FALSE(bad_bool);
  EXPECT_EQ(bad_bool.error().kind(), DBErrorKind::CSSerializeErr);
  EXPECT_NE(bad_bool.error().message().find("bool"), std::string::npos);

  // Four bytes cannot hold the nine-byte record; the error is expected to name the record's type.
  DBBoxWithMeta<Meta> short_box{new_box(4)};
  auto short_meta = reading([&](auto& ctx) { return short_box.read_meta(ctx); });
  ASSERT_FALSE(short_meta);
  EXPECT_NE(short_meta.error().message().find("test::Meta"), std::string::npos);
}

}  // namespace
}  // namespace kdb
