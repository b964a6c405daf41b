/*
 * Checks the instance tables from the key, the tile matrix and the serialised bytes, which need no
 * device, up to whole tables on a GPU device. The device tests share a fixture whose write helper
 * blocks until the async write has ended. After that the edited entries can be read through the
 * table's lock, but the table still reports its old count and buffer until the test calls
 * take_pending. The tests therefore write first, take next, and only then look at the new count,
 * size or drawable state.
 */
#include "games/play_base/render_utils/dynamic_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numbers>

#include "kgpu/testing/gpu_fixture.h"
#include "klib/task/task.h"
#include "klib/testing/block_on_within.h"

namespace play_base {
namespace {

using kgpu::testing::must;

// The position is column 3 of the column-major matrix, so tests tell records apart by trans[3].x;
// the rest stays the identity.
Instance at(float x) {
  Instance r;
  r.trans[3] = glm::vec4(x, 0, 0, 1);
  return r;
}

TEST(InstanceKey, KindsSeparateIdsExceptKindZero) {
  struct Case {
    InstanceKey a, b;
    bool equal;
  };
  const Case cases[] = {
      {{1, 7}, {1, 7}, true},
      {{1, 7}, {2, 7}, false},
      {{1, 7}, {1, 8}, false},
      {{0, 3}, {0, 9}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a.kind << "," << c.a.id << " vs " << c.b.kind << "," << c.b.id;
    // Equal keys have to hash alike, or the map could hold two entries for one kind-0 key. Unequal
    // keys may collide, so their hashes are not compared.
    if (c.equal) {
      EXPECT_EQ(InstanceKeyHash{}(c.a), InstanceKeyHash{}(c.b));
    }
  }
}

TEST(TileMatrix, TurnsAboutUpThenMoves) {
  const glm::mat4 quarter = tile_matrix(std::numbers::pi_v<float> / 2, {1, 2, 3});
  const glm::vec4 x_axis = quarter * glm::vec4(1, 0, 0, 0);
  EXPECT_NEAR(x_axis.x, 0, 1e-6);
  EXPECT_NEAR(x_axis.z, -1, 1e-6);  // +X turns towards -Z
  EXPECT_EQ(quarter[3], glm::vec4(1, 2, 3, 1));
  // Half angles with a square of at most 2^-46 give exactly the identity rotation.
  for (float direction : {0.0f, 2.0f * 1.1920929e-7f}) {
    // 1.1920929e-7 is 2^-23, so the second direction has a half angle whose square is exactly
    // 2^-46, the last value that still counts as no rotation.
    glm::mat4 expected(1.0f);
    expected[3] = glm::vec4(1, 2, 3, 1);
    EXPECT_EQ(tile_matrix(direction, {1, 2, 3}), expected) << direction;
  }
  // Just past the limit: 1.2e-7 squared is about 1.44e-14 against about 1.42e-14 for 2^-46, so a
  // tiny sine remains in the X axis.
  EXPECT_NE(tile_matrix(2.0f * 1.2e-7f, {0, 0, 0})[0][2], 0.0f);
}

TEST(DynamicBufferSerialize, RecordsLieBackToBack) {
  DynamicBufferManager<ColorInstance>::Entries entries;
  for (uint32_t i = 0; i < 3; ++i) {
    ColorInstance r;
    r.trans[3] = glm::vec4(float(i), 0, 0, 1);
    r.color = glm::vec4(0.5f, float(i), 0, 1);
    entries.insert_or_assign(InstanceKey::tile(i), r);
  }
  // The map is not changed between this call and the loop below, so both walk it in the same order
  // and record k of the loop is the one at byte k * 96.
  const std::vector<std::byte> bytes = DynamicBufferManager<ColorInstance>::serialize(entries);
  ASSERT_EQ(bytes.size(), 3u * 96);
  size_t k = 0;
  for (const auto& [key, record] : entries) {
    EXPECT_EQ(std::memcmp(bytes.data() + k * 96, &record, 96), 0) << "record " << k;
    ++k;
  }
  // 64 is already a multiple of the 32-byte alignment, so the stride adds no padding.
  EXPECT_EQ(DynamicBufferManager<Instance>::kStride, 64u);
}

class DynamicBufferTest : public kgpu::testing::GpuTest {
 protected:
  using Table = DynamicBufferManager<Instance>;
  using Edits = std::vector<InstanceEdit<Instance>>;

  // A failed ASSERT leaves only this helper; the calling test carries on with its own checks.
  void write(const Table& table, Edits edits) {
    ASSERT_TRUE(klib::testing::block_on_within(Table::write(table.shared(), gpu, std::move(edits))).has_value())
        << "the table write did not end";
  }
  // Returns a copy of the map, so the lock is held only for this statement. try_lock does not
  // wait: call this only when no write is running on the table.
  static Table::Entries entries(const Table& table) { return *table.shared()->entries.try_lock().value(); }

  GpuPair gpu{device, queue};
};

TEST_F(DynamicBufferTest, InitialTilesAndBallsGetKeysInSceneOrder) {
  // The fields are x, z, direction, height. With a tile height of 0.05 the centres lie at 0 +
  // 0.025 and 0.5 + 0.025; halving a float is exact, so the positions can be compared with ==.
  const TilePlacement tiles[] = {{1, 2, 0, 0}, {3, 4, 0, 0.5f}};
  Table t = must(Table::from_tiles(device, tiles, 0, 0.05f));
  EXPECT_EQ(t.count(), 2u);
  EXPECT_EQ(t.buffer().size(), 128u);
  const Table::Entries te = entries(t);
  EXPECT_EQ(te.at(InstanceKey::tile(0)).trans[3], glm::vec4(1, 0.025f, 2, 1));
  EXPECT_EQ(te.at(InstanceKey::tile(1)).trans[3], glm::vec4(3, 0.5f + 0.025f, 4, 1));

  const BallPlacement balls[] = {{1, 2, 0.5f, 0.25f}};
  Table b = must(Table::from_balls(device, balls, 5));
  // The radius 0.25 fills the whole diagonal, and the next line replaces column 3, which brings
  // its last element back to 1. The centre is at height 0.5 + radius 0.25 = 0.75.
  glm::mat4 expected(0.25f);
  expected[3] = glm::vec4(1, 0.75f, 2, 1);
  EXPECT_EQ(entries(b).at(InstanceKey::ball(5)).trans, expected);
}

TEST_F(DynamicBufferTest, EditsApplyInListOrder) {
  const InstanceKey k = InstanceKey::tile(7);
  struct Case {
    const char* name;
    Edits edits;
    std::optional<float> x;  // the key's record afterwards, by its x
  };
  const Case cases[] = {
      {"upsert then remove", {{k, at(1)}, {k, std::nullopt}}, std::nullopt},
      {"remove then upsert", {{k, std::nullopt}, {k, at(2)}}, 2.0f},
      {"two upserts: the later wins", {{k, at(1)}, {k, at(3)}}, 3.0f},
      {"removing an absent key", {{InstanceKey::tile(8), std::nullopt}}, std::nullopt},
  };
  for (const Case& c : cases) {
    // A fresh table for each case keeps the entries of one case out of the next.
    Table table = must(Table::new_empty(device));
    write(table, c.edits);
    const Table::Entries e = entries(table);
    EXPECT_EQ(e.contains(k), c.x.has_value()) << c.name;
    if (c.x) {
      EXPECT_EQ(e.at(k).trans[3].x, *c.x) << c.name;
    }
    // Every write rebuilds and hands a buffer over, even one that changed nothing.
    EXPECT_TRUE(table.shared()->pending.lock()->has_value()) << c.name;
    // Taking empties the slot, so the check of the slot has to come before it. The table holds 0
    // or 1 entries here, which makes the buffer 0 or 64 bytes.
    table.take_pending();
    EXPECT_EQ(table.count(), e.size()) << c.name;
    EXPECT_EQ(table.buffer().size(), e.size() * 64) << c.name;
  }
}

TEST_F(DynamicBufferTest, OnlyTheNewestBufferIsTakenOver) {
  Table table = must(Table::new_empty(device));
  write(table, {{InstanceKey::tile(1), at(1)}});
  // No take lies between the two writes, so this buffer replaces the first one in the slot. It is
  // built from the whole table and so still holds tile 1: 1 + 2 = 3 records. Tile 2 and ball 2
  // share an id but differ in kind, so both stay.
  write(table, {{InstanceKey::tile(2), at(2)}, {InstanceKey::ball(2), at(3)}});
  table.take_pending();
  EXPECT_EQ(table.count(), 3u);
  EXPECT_EQ(table.buffer().size(), 3u * 64);
  EXPECT_FALSE(table.shared()->pending.lock()->has_value());

  // Nothing new waiting: the frame keeps drawing what it has.
  const kgpu::Buffer kept = table.buffer();
  table.take_pending();
  EXPECT_EQ(table.buffer(), kept);
}

TEST_F(DynamicBufferTest, AnEmptyTableHasAZeroSizeBufferAndIsNotDrawn) {
  Table table = must(Table::new_empty(device));
  EXPECT_EQ(table.count(), 0u);
  EXPECT_EQ(table.buffer().size(), 0u);
  EXPECT_FALSE(table.drawable());

  write(table, {{InstanceKey::ball(1), at(1)}});
  table.take_pending();
  EXPECT_TRUE(table.drawable());
  // Removing the last entry still hands over a buffer, of zero size; taking that one is what ends
  // the drawing.
  write(table, {{InstanceKey::ball(1), std::nullopt}});
  table.take_pending();
  EXPECT_EQ(table.count(), 0u);
  EXPECT_FALSE(table.drawable());
}

TEST_F(DynamicBufferTest, ConcurrentWritersSerialiseOnTheTableLock) {
  Table table = must(Table::new_empty(device));
  std::vector<klib::Task<void>> tasks;
  for (uint32_t i = 0; i < 16; ++i) {
    // Each task edits a key of its own, so the result does not depend on the order in which the
    // tasks get the lock.
    tasks.push_back(klib::AppRuntime::spawn(Table::write(table.shared(), gpu, {{InstanceKey::tile(i), at(float(i))}})));
  }
  for (klib::Task<void>& t : tasks) {
    // All writers must have ended before the single take below, or it could pick up a buffer with
    // fewer than 16 records.
    ASSERT_TRUE(klib::testing::block_on_within(std::move(t)).has_value()) << "a writer did not end";
  }
  table.take_pending();
  EXPECT_EQ(table.count(), 16u);  // the last rebuild saw every edit before it
}

}  // namespace
}  // namespace play_base
