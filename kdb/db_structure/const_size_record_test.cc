#include "kdb/db_structure/const_size_record.h"

#include <gtest/gtest.h>

#include <vector>

#include "kdb/db_context/db_context.h"
#include "kdb/db_context/db_context_write.h"
#include "kdb/testing/test_db.h"

namespace kdb {
namespace {

using testing::run;

TEST(TrimZeroLen, KeepsTheMinimumAndDropsTrailingZeros) {
  struct Case {
    std::vector<uint8_t> bytes;
    size_t min;
    size_t want;
  };
  for (const Case& c : std::vector<Case>{{{0, 0, 0, 0, 0, 0, 0, 0}, 3, 3},
                                         {{0, 0, 0, 0, 0, 9, 0, 0}, 3, 6},
                                         {{0, 0, 0, 0, 0, 9, 0, 0}, 10, 8},
                                         {{1, 0, 0, 0}, 0, 1},
                                         {{0, 0}, 0, 0},
                                         {{}, 2, 0}}) {
    EXPECT_EQ(trim_zero_len(c.bytes, c.min), c.want);
  }
}

TEST(CollectionInfo32, RoundTripsAndRejectsBadBools) {
  DBBtreeDataInfoWithMeta info{4096, true, 7, 100, 8, 16, 3, false, 0x5A};
  auto bytes = collection_info32_serialize(info);
  EXPECT_EQ(bytes[0], 0x00);
  EXPECT_EQ(bytes[1], 0x10);
  EXPECT_EQ(bytes[4], 1);
  EXPECT_EQ(bytes[5], 7);
  EXPECT_EQ(bytes[29], 3);
  EXPECT_EQ(bytes[31], 0x5A);
  EXPECT_EQ(collection_info32_deserialize(bytes).value(), info);

  // Byte 4 is looked at before byte 30.
  bytes[4] = 2;
  bytes[30] = 3;
  auto bad = collection_info32_deserialize(bytes);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), DBErrorKind::CSSerializeErr);
  EXPECT_EQ(bad.error().message(),
            "DB const size serialize err: Unexpected byte data when deserialize bool from data: 2.");
  bytes[4] = 0;
  EXPECT_NE(collection_info32_deserialize(bytes).error().message().find("from data: 3."), std::string::npos);
}

TEST(BytesListCfg, DecodesAndRejectsUnknownMethods) {
  BytesListCfg cfg{4096, 0.75f, 3, klib::CompressMethod::Zstd, 9};
  auto bytes = encode_bytes_list_cfg(cfg);
  EXPECT_EQ(decode_bytes_list_cfg(bytes).value(), cfg);
  bytes[10] = 6;
  auto bad = decode_bytes_list_cfg(bytes);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), DBErrorKind::CSSerializeErr);
  EXPECT_NE(bad.error().message().find("CompressMethod"), std::string::npos);
}

class ConstSizeRecordTest : public testing::TestDB {};

TEST_F(ConstSizeRecordTest, HeadsRoundTripThroughEveryWritingContext) {
  MInfo info{24, 3, 32, 52};
  DBBtreeDataInfoWithMeta meta{256, true, 1, 2, 8, 8, 1, true, 0};

  // A write transaction: the head and its user meta in one write, read back inside and after the commit.
  auto txn = run(db->context());
  DBBox box = run([&]() -> klib::Future<DBBox> {
    auto l = co_await txn.lock();
    auto created = co_await DBContextWrite::create_box(l, 0);
    DBBox b(*created);
    EXPECT_TRUE(co_await b.ensure_len(l, 52));
    EXPECT_TRUE(co_await write_const_size_record32(l, b, 0, info, meta));
    EXPECT_EQ((co_await read_const_size_record<MInfo>(l, b, 0)).value(), info);
    co_return b;
  }());
  ASSERT_TRUE(run(DBContextWrite::commit(std::move(txn))));
  std::array<uint8_t, 32> stored{};
  run([&]() -> klib::Future<void> {
    DBContext ctx(*db);
    co_await ctx.lock_into();
    EXPECT_TRUE(co_await box.read(ctx, 20, stored));
  }());
  EXPECT_EQ(collection_info32_deserialize(stored).value(), meta);

  // The direct storage context.
  run([&]() -> klib::Future<void> {
    auto ctx = co_await DBStorageContext::lock(*db);
    DBBox direct(*co_await ctx.create_box_direct(0));
    EXPECT_TRUE(co_await box_ensure_len(ctx, direct, 20));
    EXPECT_TRUE(co_await write_const_size_record(ctx, direct, 0, info));
    EXPECT_EQ((co_await read_const_size_record<MInfo>(ctx, direct, 0)).value(), info);
  }());
}

TEST_F(ConstSizeRecordTest, ReadsOfARemovedBoxFailAsGeneralErrors) {
  DBBox box = run([&]() -> klib::Future<DBBox> {
    auto ctx = co_await DBStorageContext::lock(*db);
    co_return DBBox(*co_await ctx.create_box_direct(20));
  }());
  (*box.inner()->try_lock())->chunks.reset();
  auto r = run([&]() -> klib::Future<DBResult<MInfo>> {
    auto ctx = co_await DBStorageContext::lock(*db);
    co_return co_await read_const_size_record<MInfo>(ctx, box, 0);
  }());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DBErrorKind::Err);
  EXPECT_EQ(r.error().message(), "Err: err msg: Cannot access on removed db box meta");
}

}  // namespace
}  // namespace kdb
