#include "kdb/common_storage/common_loose_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "kdb/db_context/db_context.h"
#include "kdb/db_core.h"
#include "kdb/testing/fault_file_system.h"
#include "kdb/testing/test_db.h"

namespace kdb {
namespace {

using testing::run;

// Every first chunk that `first_chunks` hands out, sorted: the two workers' batches come in no fixed order.
DBResult<std::vector<uint32_t>> sorted_first_chunks(CLooseList& list, const CLooseListInfo& header) {
  std::mutex mu;
  std::vector<uint32_t> all;
  auto r = list.first_chunks(header, [&](std::span<const uint32_t> firsts, int) {
    std::lock_guard lock(mu);
    all.insert(all.end(), firsts.begin(), firsts.end());
  });
  if (!r) return std::unexpected(r.error());
  std::sort(all.begin(), all.end());
  return all;
}

class BoxInfoListTest : public testing::TestDB {
 protected:
  // Runs `f(list, header, record, storage)` with the list's record and the storage manager locked.
  template <class F>
  void with_list(F&& f) {
    run([&]() -> klib::Future<void> {
      auto sm = co_await db->core().storage_lock().lock();
      auto list = co_await db->core().box_info_lock()->lock();
      CLooseList loose(*list, *sm, db->pages());
      auto header = db->core().box_info_list(*list, *sm);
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

// The load reads every slot's first chunk in batches: slots on both sides of a batch boundary, slots given
// back and first chunks with their high bits set all come out as the slots hold them.
TEST_F(BoxInfoListTest, FirstChunksListsTheSlotsInUse) {
  with_list([](CLooseList& list, CLooseListInfo& header, DBBoxMetaData&, SingleStorageManager&) {
    const uint32_t k = testing::kFirstFreeBox;
    const uint32_t n = 4200;
    auto first_of = [](uint32_t slot) { return 0x80000000u | (slot * 2654435761u >> 1); };
    for (uint32_t i = 0; i < n; ++i) {
      ASSERT_EQ(*list.take_slot(header, BoxInfoPiece{first_of(k + i), 1, DBBoxDataType::Binary}), k + i);
    }
    const std::vector<uint32_t> given_back{k, 4095, 4096, k + n - 1};
    for (uint32_t slot : given_back) ASSERT_TRUE(list.give_back_slot(header, slot));

    std::vector<uint32_t> expected;
    for (uint32_t slot = 0; slot < header.slots(); ++slot) {
      auto piece = list.read_box_info_piece(header, slot);
      ASSERT_TRUE(piece) << piece.error().message();
      if (piece->has_value()) expected.push_back((*piece)->first_chunk);
    }
    ASSERT_GE(expected.size(), n - given_back.size());
    std::sort(expected.begin(), expected.end());
    auto firsts = sorted_first_chunks(list, header);
    ASSERT_TRUE(firsts) << firsts.error().message();
    EXPECT_EQ(*firsts, expected);
  });
}

// The load's batches of 4,096 slots are taken in order by two workers, whose reads may overlap: a failed read
// of the first, a middle or the last batch fails with its own error.
TEST(BoxInfoListLoadTest, AFailedReadReportsItsError) {
  testing::FaultFileSystem fs;
  {
    auto created = run(DB::create(testing::quiet_options(), "l.db", fs));
    ASSERT_TRUE(created) << created.error().message();
    run([&]() -> klib::Future<void> {
      auto ctx = co_await DBStorageContext::lock(**created);
      for (int i = 0; i < 2 * 4096 + 100; ++i) EXPECT_TRUE(co_await ctx.create_box_direct(0));
    }());
    ASSERT_TRUE(run((*created)->flush()));
  }
  auto db = run(DB::load(testing::quiet_options(), "l.db", fs));
  ASSERT_TRUE(db) << db.error().message();
  run([&]() -> klib::Future<void> {
    auto sm = co_await (*db)->core().storage_lock().lock();
    auto list = co_await (*db)->core().box_info_lock()->lock();
    auto header = (*db)->core().box_info_list(*list, *sm);
    EXPECT_TRUE(header);
    if (!header) co_return;
    CLooseList loose(*list, *sm, (*db)->pages());
    auto all = sorted_first_chunks(loose, *header);
    EXPECT_TRUE(all);
    EXPECT_EQ(all->size(), header->used);
    for (int failed : {0, 1, 2}) {
      SCOPED_TRACE(failed);
      fs.faults.error = std::errc::bad_message;
      fs.faults.read_delay = failed;
      fs.faults.read_fail = 1;
      auto firsts = sorted_first_chunks(loose, *header);
      EXPECT_FALSE(firsts);
      if (firsts) continue;
      EXPECT_EQ(firsts.error().kind(), DBErrorKind::IOErr);
      EXPECT_EQ(firsts.error().message(), DBError::io(std::make_error_code(std::errc::bad_message)).message());
      EXPECT_EQ(fs.faults.read_fail, 0);
    }
    fs.faults.read_fail = 0;
  }());
}

// A slot of the second batch that names the first chunk of a box in the first: whichever workers read the two
// batches, both boxes share one chain and fail on their own, while their neighbours read.
TEST(BoxInfoListLoadTest, ABoxNamedInTwoBatchesFailsOnlyTheTwoBoxes) {
  testing::FaultFileSystem fs;
  const uint32_t first = testing::kFirstFreeBox;
  const uint32_t second = 4096 + 50;
  {
    auto created = run(DB::create(testing::quiet_options(), "s.db", fs));
    ASSERT_TRUE(created) << created.error().message();
    run([&]() -> klib::Future<void> {
      auto ctx = co_await DBStorageContext::lock(**created);
      for (uint32_t i = first; i <= second + 1; ++i) EXPECT_TRUE(co_await ctx.create_box_direct(64));
      auto list = co_await (*created)->core().box_info_lock()->lock();
      CLooseList loose(*list, ctx.storage(), (*created)->pages());
      auto header = loose.read_header();
      EXPECT_TRUE(header);
      if (!header) co_return;
      auto piece = loose.read_box_info_piece(*header, first);
      EXPECT_TRUE(piece && *piece);
      if (!piece || !*piece) co_return;
      EXPECT_TRUE(loose.write_item(second, **piece));
    }());
    ASSERT_TRUE(run((*created)->flush()));
  }
  // The two batches land on different workers in some of the loads.
  for (int round = 0; round < 10; ++round) {
    auto db = run(DB::load(testing::quiet_options(), "s.db", fs));
    ASSERT_TRUE(db) << db.error().message();
    run([&]() -> klib::Future<void> {
      auto ctx = co_await DBStorageContext::lock(**db);
      for (uint32_t id : {first, first + 1, second - 1, second, second + 1}) {
        auto box = co_await ctx.box_info(id);
        if (id == first || id == second) {
          EXPECT_FALSE(box) << "box " << id << ", round " << round;
          if (!box) {
            EXPECT_EQ(box.error().text(), "chunk chain shares chunks with another") << "box " << id;
          }
        } else {
          EXPECT_TRUE(box) << "box " << id << ": " << box.error().message();
        }
      }
    }());
  }
}

}  // namespace
}  // namespace kdb
