#include "kdb/common_storage/common_loose_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kdb/testing/test_db.h"

namespace kdb {
namespace {

using testing::run;

class BoxInfoListTest : public testing::TestDB {
 protected:
  // Runs `f(list, header, record, storage)` with the list's record and the storage manager locked.
  template <class F>
  void with_list(F&& f) {
    run([&]() -> klib::Future<void> {
      auto sm = co_await db->storage_lock().lock();
      auto list = co_await db->box_info_lock()->lock();
      CLooseList loose(*list, *sm, db->pages());
      auto header = db->box_info_list(*list, *sm);
      EXPECT_TRUE(header) << header.error().message();
      if (header) f(loose, *header, *list, *sm);
    }());
  }
};

TEST_F(BoxInfoListTest, NewListHoldsOnlyTheSchemaBoxes) {
  with_list([](CLooseList& list, CLooseListInfo& header, DBBoxMetaData&, SingleStorageManager&) {
    EXPECT_EQ(header, (CLooseListInfo{testing::kFirstFreeBox, 0}));
    auto piece = list.read_box_info_piece(header, testing::kFirstFreeBox);
    ASSERT_TRUE(piece);
    EXPECT_FALSE(piece->has_value());
  });
}

TEST_F(BoxInfoListTest, GivenBackSlotsAreReusedLastFreedFirst) {
  with_list([](CLooseList& list, CLooseListInfo& header, DBBoxMetaData& record, SingleStorageManager&) {
    const uint32_t k = testing::kFirstFreeBox;
    auto take = [&] { return *list.take_slot(header, BoxInfoPiece{7, 100, DBBoxDataType::Binary}); };
    EXPECT_EQ(take(), k);
    EXPECT_EQ(take(), k + 1);
    EXPECT_EQ(take(), k + 2);
    EXPECT_GE(record.ctx_len, 16u + 18 * (k + 3));
    ASSERT_TRUE(list.give_back_slot(header, k + 1));
    EXPECT_FALSE(list.read_box_info_piece(header, k + 1)->has_value());
    EXPECT_EQ(take(), k + 1);
    EXPECT_EQ(header, (CLooseListInfo{k + 3, 0}));
    ASSERT_TRUE(list.give_back_slot(header, k));
    ASSERT_TRUE(list.give_back_slot(header, k + 2));
    EXPECT_EQ(header, (CLooseListInfo{k + 1, 2}));
    EXPECT_EQ(take(), k + 2);
    EXPECT_EQ(take(), k);
    EXPECT_EQ(header, (CLooseListInfo{k + 3, 0}));
    // The header is written back with every change.
    EXPECT_EQ(*list.read_header(), header);
    auto piece = list.read_box_info_piece(header, k + 2);
    ASSERT_TRUE(piece && piece->has_value());
    EXPECT_EQ(**piece, (BoxInfoPiece{7, 100, DBBoxDataType::Binary}));
  });
}

TEST_F(BoxInfoListTest, StoredDataTypeIsChecked) {
  with_list([&](CLooseList& list, CLooseListInfo& header, DBBoxMetaData& record, SingleStorageManager& sm) {
    ASSERT_TRUE(list.take_slot(header, BoxInfoPiece{0, 0, DBBoxDataType::None}));
    auto set_type = [&](uint16_t word) {
      uint8_t bytes[] = {uint8_t(word), uint8_t(word >> 8)};
      ASSERT_TRUE(DBBox::write_storage(record, sm, db->pages(), 16 + 4 + 12, bytes));
    };
    set_type(11);
    auto bad = list.read_box_info_piece(header, 0);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), DBErrorKind::CSSerializeErr);
    EXPECT_THAT(bad.error().message(),
                ::testing::HasSubstr("No discriminant in enum `DBBoxDataType` matches the value `11`"));
    set_type(32770);
    auto good = list.read_box_info_piece(header, 0);
    ASSERT_TRUE(good && good->has_value());
    EXPECT_EQ((*good)->data_type, DBBoxDataType::BTreeBidiMap);
  });
}

// Counts and free-stack entries come from the file; ones that name slots the list does not hold are
// rejected instead of being followed.
TEST_F(BoxInfoListTest, DamagedCountsAndFreeStackAreRejected) {
  with_list([&](CLooseList& list, CLooseListInfo& header, DBBoxMetaData& record, SingleStorageManager& sm) {
    ASSERT_TRUE(list.take_slot(header, BoxInfoPiece{0, 0, DBBoxDataType::None}));
    ASSERT_TRUE(list.take_slot(header, BoxInfoPiece{0, 0, DBBoxDataType::None}));

    CLooseListInfo too_many{1000, 0};
    ASSERT_TRUE(list.write_header(too_many));
    auto read = list.read_header();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), DBErrorKind::DBDataErr);

    // Slot 1 given back, but the stack entry in slot 0 names slot 40.
    ASSERT_TRUE(list.write_header(header));
    ASSERT_TRUE(list.give_back_slot(header, 1));
    ASSERT_TRUE(list.write_info(0, 40, true));
    auto taken = list.take_slot(header, BoxInfoPiece{0, 0, DBBoxDataType::None});
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().kind(), DBErrorKind::DBDataErr);
    // A stack entry that names a slot in use.
    ASSERT_TRUE(list.write_info(0, 0, true));
    taken = list.take_slot(header, BoxInfoPiece{0, 0, DBBoxDataType::None});
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().kind(), DBErrorKind::DBDataErr);
  });
}

}  // namespace
}  // namespace kdb
