#include "games/knockrow/render_3d/edit_handle.h"

#include <gtest/gtest.h>

#include "games/knockrow/render_3d/render_manager.h"
#include "games/knockrow/testing/render_fixture.h"
#include "klib/task/task.h"
#include "klib/testing/block_on_within.h"

namespace knockrow {
namespace {

using kgpu::testing::must;
using play_base::InstanceKey;

const InstanceKey tile0 = InstanceKey::tile(0);
const InstanceKey tile1 = InstanceKey::tile(1);
const InstanceKey ball0 = InstanceKey::ball(0);
const glm::vec4 red(1, 0, 0, 1);

glm::mat4 at(float x) {
  glm::mat4 m(1.0f);
  m[3] = glm::vec4(x, 0.1f, 0.0f, 1.0f);
  return m;
}

ItemUpdate pose(InstanceKey key, float x) { return {key, at(x)}; }
ItemUpdate removal(InstanceKey key) { return {key, std::nullopt}; }

// A render manager of two tiles and a ball, and a look at its instance tables.
class EditHandleTest : public kgpu::testing::GpuTest {
 protected:
  EditHandleTest() {
    SceneLayout scene;
    scene.tiles = {{{0.0f, 0.0f}, 0.0f, 0.0f}, {{0.1f, 0.0f}, 0.0f, 0.0f}};
    scene.balls = {{{0.2f, 0.0f}, 0.0f, 0.025f}};
    render.emplace(must(
        RenderManager::create(testing::test_view_context(64, 64), {0, 0, 16, 16}, scene, kgpu::TextureUsage::None)));
    handle = render->edit_handle();
  }

  void apply(std::vector<ItemUpdate> updates) {
    ASSERT_TRUE(
        klib::testing::block_on_within(RenderManagerEditHandle::apply_updates(handle, std::move(updates))).has_value())
        << "applying the updates did not end";
  }
  void colors(std::vector<ItemColor> requests) {
    ASSERT_TRUE(klib::testing::block_on_within(RenderManagerEditHandle::set_item_colors(handle, std::move(requests)))
                    .has_value())
        << "setting the colours did not end";
  }

  // Where the item is: "plain" or "colored" with its x, "" when neither table holds it.
  struct Place {
    std::string table;
    float x = 0;
    glm::vec4 color{0.0f};
    friend bool operator==(const Place&, const Place&) = default;
  };
  Place place(InstanceKey key) {
    const bool ball = key.kind == 2;
    auto plain = (ball ? handle->balls() : handle->tiles()).entries.try_lock();
    auto colored = (ball ? handle->colored_balls() : handle->colored_tiles()).entries.try_lock();
    EXPECT_TRUE(plain && colored);
    const bool in_plain = (*plain)->contains(key);
    const bool in_colored = (*colored)->contains(key);
    EXPECT_FALSE(in_plain && in_colored) << "in both tables";
    if (in_plain) return {"plain", (*plain)->at(key).trans[3].x};
    if (in_colored) return {"colored", (*colored)->at(key).trans[3].x, (*colored)->at(key).color};
    return {};
  }

  std::optional<RenderManager> render;
  std::shared_ptr<RenderManagerEditHandle> handle;
};

TEST_F(EditHandleTest, PosesAndRemovalsApplyInOrder) {
  EXPECT_EQ(place(tile1), (Place{"plain", 0.1f}));
  apply({pose(tile0, 1.0f), removal(tile1), pose(InstanceKey::tile(7), 3.0f), pose(ball0, 4.0f), pose(tile0, 2.0f)});
  EXPECT_EQ(place(tile0), (Place{"plain", 2.0f}));  // the later pose wins
  EXPECT_EQ(place(tile1), Place{});
  EXPECT_EQ(place(InstanceKey::tile(7)), (Place{"plain", 3.0f}));
  EXPECT_EQ(place(ball0), (Place{"plain", 4.0f}));
  EXPECT_EQ(place(InstanceKey::ball(7)), Place{});  // balls and tiles are separate
  // Removing what is not there changes nothing.
  apply({removal(InstanceKey::ball(9))});
  EXPECT_EQ(place(ball0), (Place{"plain", 4.0f}));
}

TEST_F(EditHandleTest, ColoursMoveWithTheirItems) {
  colors({{tile0, red}, {ball0, glm::vec4(0, 0, 1, 1)}, {InstanceKey::tile(5), red}});
  EXPECT_EQ(place(tile0), (Place{"colored", 0.0f, red}));
  EXPECT_EQ(place(InstanceKey::tile(5)), Place{});  // held by neither table: nothing

  // A pose keeps a highlighted item in its coloured table, with its colour.
  apply({pose(tile0, 5.0f)});
  EXPECT_EQ(place(tile0), (Place{"colored", 5.0f, red}));

  // A removed highlighted ball leaves the coloured table; a later pose (an undo) brings it back plain.
  apply({removal(ball0)});
  EXPECT_EQ(place(ball0), Place{});
  apply({pose(ball0, 6.0f)});
  EXPECT_EQ(place(ball0), (Place{"plain", 6.0f}));

  // Back to plain, with the pose it had; a new colour on a coloured item replaces the old one.
  colors({{tile1, red}, {tile1, glm::vec4(0, 1, 0, 1)}, {tile0, std::nullopt}});
  EXPECT_EQ(place(tile0), (Place{"plain", 5.0f}));
  EXPECT_EQ(place(tile1), (Place{"colored", 0.1f, glm::vec4(0, 1, 0, 1)}));

  // Highlighting and clearing an item in one batch leaves it in exactly one table.
  colors({{tile0, red}, {tile0, std::nullopt}});
  EXPECT_EQ(place(tile0), (Place{"plain", 5.0f}));
}

TEST_F(EditHandleTest, EditsReachTheFrameAndThePollThread) {
  play_base::GpuPair::Listener done = handle->gpu().listen();
  // Empty lists still hand the device to the poll thread.
  ASSERT_TRUE(klib::testing::block_on_within(RenderManagerEditHandle::upload(handle, {})).has_value())
      << "the empty upload did not end";
  auto notified = klib::testing::block_on_within(done.wait());
  ASSERT_TRUE(notified.has_value()) << "the upload did not reach the poll thread";
  EXPECT_TRUE(notified->has_value());

  InstanceEditLists lists;
  lists.tiles.push_back({tile1, std::nullopt});
  lists.colored_balls.push_back({InstanceKey::ball(3), play_base::ColorInstance{}});
  ASSERT_TRUE(klib::testing::block_on_within(RenderManagerEditHandle::upload(handle, std::move(lists))).has_value())
      << "the upload did not end";
  EXPECT_EQ(place(tile1), Place{});
  EXPECT_EQ(place(InstanceKey::ball(3)).table, "colored");
  testing::render_frame(*render);  // takes the new buffers over and draws them
}

// The shape of the game's render-queue records: op, kind, id, then a column-major matrix.
enum class Op : uint32_t { Added = 0, Moved = 1, Removed = 2 };
enum class Kind : uint32_t { Tile = 1, Ball = 2 };
struct QueuedUpdate {
  Op op;
  Kind kind;
  uint32_t id;
  std::array<float, 16> matrix;
};
static_assert(sizeof(QueuedUpdate) == 76);

TEST(ItemUpdates, FromTheGamesRenderQueue) {
  std::array<float, 16> m{};
  for (int i = 0; i < 16; ++i) m[i] = float(i);
  const QueuedUpdate records[] = {
      {Op::Added, Kind::Tile, 4, m}, {Op::Moved, Kind::Ball, 5, m}, {Op::Removed, Kind::Ball, 6, m}};
  const std::vector<ItemUpdate> updates = item_updates(records);
  ASSERT_EQ(updates.size(), 3u);
  EXPECT_EQ(updates[0].key, InstanceKey::tile(4));
  ASSERT_TRUE(updates[0].pose.has_value());
  EXPECT_EQ((*updates[0].pose)[3][1], 13.0f);  // column 3, row 1
  EXPECT_EQ(updates[1].key, InstanceKey::ball(5));
  EXPECT_TRUE(updates[1].pose.has_value());
  EXPECT_EQ(updates[2].key, InstanceKey::ball(6));
  EXPECT_FALSE(updates[2].pose.has_value());
}

}  // namespace
}  // namespace knockrow
