/*
 * Tests which box types a collection kind accepts and how a box gets its type. The checks compare
 * the kind's type with the box's current one, then consult the table of layered kinds, whereas
 * initialising consults the table alone, so the two can differ for the same box. Boxes are given
 * their starting type directly in their in-memory record, and initialising then runs through the
 * direct storage context.
 */
#include "kdb/db_collections/types/collection_kind.h"

#include <gtest/gtest.h>

#include "kdb/db_collections/testing/collection_test.h"

namespace kdb {
namespace {

using K = CollectionKind;
using T = DBBoxDataType;

class BoxTypeTest : public testing::CollectionTest {
 protected:
  DBResult<void> init(const DBBox& box, CollectionKind kind) {
    return direct([&](DBStorageContext& ctx) { return init_collection_box_type(ctx, box, kind); });
  }
  bool check(const DBBox& box, CollectionKind kind) { return testing::run(check_box_data_type(box, kind)); }
  // Sets the type in the record only, without `init`, so the box-info list does not learn of it.
  // Both fields are set because a held box is judged by `ctx_data_type`.
  DBBox typed(DBBoxDataType ty) {
    auto box = new_box(8);
    (*box.inner()->try_lock())->data_type = uint16_t(ty);
    (*box.inner()->try_lock())->ctx_data_type = uint16_t(ty);
    return box;
  }
};

TEST(AllowedBoxTypes, OnlyLayeredKindsWidenTheirBase) {
  // Accepted for itself because the layered fixed-bytes and B-tree kinds use the same type as
  // their base.
  EXPECT_TRUE(allowed_box_type(T::FixedBytesList, T::FixedBytesList));
  EXPECT_TRUE(allowed_box_type(T::LooseList, T::BytesList));
  EXPECT_FALSE(allowed_box_type(T::BytesList, T::BytesList));
  EXPECT_FALSE(allowed_box_type(T::BytesList, T::LooseList));
  EXPECT_FALSE(allowed_box_type(T::VarintStack, T::VarintStack));
  EXPECT_FALSE(allowed_box_type(T::FixedBytesList, T::ClusterList));
}

TEST_F(BoxTypeTest, CheckByKind) {
  struct Case {
    DBBoxDataType current;
    CollectionKind kind;
    bool ok;
  };
  // An equal type passes before the table is asked, so a varint stack suits itself although the
  // table does not list it. An untyped box suits no collection until it is initialised.
  const Case cases[] = {
      {T::BytesList, K::LooseList, true},         {T::BytesList, K::VarintStack, false},
      {T::FixedBytesList, K::BTreeSet, true},     {T::FixedBytesList, K::VarintStack, false},
      {T::VarintStack, K::VarintStack, true},     {T::None, K::LooseList, false},
      {T::ClusterList, K::FixedBytesList, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check(typed(c.current), c.kind), c.ok) << data_type_name(c.current) << " as " << int(c.kind);
  }
}

TEST_F(BoxTypeTest, TheHoldingTransactionsTypeIsTheCurrentOne) {
  auto box = typed(T::None);
  {
    // The guard must be gone before `check`, which locks the same record; hence the inner scopes.
    auto meta = box.inner()->try_lock();
    (*meta)->ctx_data_type = uint16_t(T::VarintStack);
    (*meta)->owner = 3;
  }
  EXPECT_TRUE(check(box, K::VarintStack));
  {
    // With no owner, the leftover `ctx_data_type` no longer counts, and the cached type wins over
    // the stored `None`.
    auto meta = box.inner()->try_lock();
    (*meta)->owner = UINT32_MAX;
    (*meta)->cache_data_type = uint16_t(T::LooseList);
    (*meta)->cache_flags = kCacheTypeCached;
  }
  EXPECT_TRUE(check(box, K::LooseList));
}

TEST_F(BoxTypeTest, InitClaimsAnUntypedBoxAndRecordsIt) {
  for (DBBoxDataType untyped : {T::None, T::SchemaNone, T::DirectAccessNone}) {
    auto box = typed(untyped);
    ASSERT_TRUE(init(box, K::BytesList));
    EXPECT_EQ((*box.inner()->try_lock())->data_type, uint16_t(T::BytesList));
    EXPECT_EQ(info_record(box).data_type, T::BytesList);
    // Recording the type goes through a resize to the current length, which must leave the 8 bytes
    // as they were.
    EXPECT_EQ(info_record(box).len, 8u);
    EXPECT_TRUE(check(box, K::LooseList));
    EXPECT_FALSE(check(box, K::VarintStack));
  }
}

TEST_F(BoxTypeTest, InitOnAnOwnedBox) {
  EXPECT_TRUE(init(typed(T::FixedBytesList), K::FixedBytesList));
  // A second init with the same type fails too: `needs_type` asks only the table, and a bytes list
  // is not listed for itself. The fixed-bytes type above is, so its init succeeds and changes
  // nothing.
  auto again = init(typed(T::BytesList), K::BytesList);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), DBErrorKind::BoxAlreadyInited);
  auto other = init(typed(T::HashMap), K::BytesList);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(),
            "Cannot init box which has been inited with data type HashMap and cannot init with new type BytesList.");
}

}  // namespace
}  // namespace kdb
