/*
 * Runs the placement coroutine to completion against a real game with a headless renderer, then
 * checks the physics world, the edit history, the modified flag and the recorded toasts. Each tap
 * goes through the same request building as the editor, so changing the shared state beforehand
 * selects ball mode, height layer, snapping or Auto Height. The final test builds its request by
 * hand because it needs rays that do not point down.
 */
#include "games/knockrow/gui/widgets/scene_layout_editor/place_item.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "games/knockrow/game_system/game.h"
#include "games/knockrow/game_system/headless_renderer.h"
#include "kgui/testing/recorded_toasts.h"
#include "kgui/testing/test_tree.h"
#include "klib/task/task.h"

namespace knockrow::gui {
namespace {

// The pair around half a cell fixes the boundary: 0.00625 is 0.5 cells and goes up to 0.0125,
// while -0.0062 is just under half a cell and goes to zero.
TEST(SnapToCell, RoundsHalvesAwayFromZero) {
  const float cell = 0.0125f;  // the smaller of width 0.025 and thickness 0.0125
  struct Case {
    float v, want;
  };
  for (const Case& c : std::vector<Case>{{0.01875f, 0.025f},
                                         {-0.01875f, -0.025f},
                                         {0.006f, 0.0f},
                                         {0.00625f, 0.0125f},
                                         {-0.0062f, 0.0f},
                                         {0.0f, 0.0f}}) {
    EXPECT_NEAR(snap_to_cell(c.v, cell), c.want, 1e-7f) << c.v;
  }
}

// A game of the scene (no loop running), the editor's state, and a window for the toasts.
struct Placer {
  explicit Placer(SceneLayout scene) {
    game = std::make_unique<Game>(scene, renderer);
    shared = std::make_shared<EditorShared>(open_editor_scene(EditorSource{1, scene}), tree.root().node);
  }

  // A tap whose ray comes straight down onto (x, z).
  void tap(float x, float z) {
    PlacementRequest r;
    {
      // The inner scope releases the state before block_on, because the task takes the same lock
      // to record the edit and would otherwise wait for it forever.
      auto st = shared->state.lock();
      r = placement_request(*st, game->shared_handles(), Ray{{x, 2.0f, z}, {0.0f, -1.0f, 0.0f}});
    }
    klib::AppRuntime::block_on(place_item_task(shared, r));
  }
  std::size_t history() { return shared->state.lock()->history.size(); }
  // try_lock is dereferenced unchecked, which works because no loop is running and tap() returns
  // only after its task has finished.
  std::optional<ItemState> item(BodyKey key) { return (*game->world()->try_lock())->world().item_state(key); }

  // Members are destroyed in reverse order, so the editor state and the game go before the
  // renderer, the toasts and the tree whose node the state was given.
  kgui::testing::TestTree tree;
  kgui::testing::RecordedToasts toasts;
  std::shared_ptr<HeadlessRenderer> renderer = std::make_shared<HeadlessRenderer>();
  std::unique_ptr<Game> game;
  std::shared_ptr<EditorShared> shared;
};

SceneLayout empty_scene() { return SceneLayout{}; }

TEST(PlaceItem, TapsPlaceSnappedTilesAndRecordThem) {
  Placer p(empty_scene());
  p.tap(0.01875f, -0.01875f);
  const auto tile = p.item(BodyKey::tile(0));
  ASSERT_TRUE(tile.has_value());
  EXPECT_NEAR(std::get<DominoTile>(*tile).pos_xz.x, 0.025f, 1e-5f);
  EXPECT_NEAR(std::get<DominoTile>(*tile).pos_xz.y, -0.025f, 1e-5f);
  EXPECT_EQ(p.history(), 1u);
  EXPECT_TRUE(p.shared->state.lock()->modified);
  // An instance in the headless renderer shows that the queued render updates were applied, not
  // just that the body was added.
  EXPECT_TRUE(p.renderer->state().instances.contains(BodyKey::tile(0).user_data()));
  const auto& entry = std::get<EditEntry::AddItem>(p.shared->state.lock()->history.at(0).value);
  EXPECT_EQ(entry.key, BodyKey::tile(0));
}

TEST(PlaceItem, NeighboursOneWidthApartFitAndTheSameSpotIsRefused) {
  Placer p(empty_scene());
  p.tap(0.0f, 0.0f);
  // Each test box has a half width of 0.98 x 0.0125 = 0.01225, so even two of them span 0.0245,
  // less than the 0.025 between the centres.
  p.tap(0.025f, 0.0f);  // touching side by side: the test box is 2 % smaller
  EXPECT_EQ(p.history(), 2u);
  EXPECT_TRUE(p.toasts.texts().empty());

  // Cleared so that the check below can tell whether the refused tap set it again.
  p.shared->state.lock()->modified = false;
  // With a cell of 0.0125, 0.003 is 0.24 cells and 0.002 is 0.16, so both round to 0.
  p.tap(0.003f, 0.002f);  // snaps onto the first tile
  EXPECT_EQ(p.history(), 2u);
  EXPECT_FALSE(p.shared->state.lock()->modified);
  EXPECT_FALSE(p.item(BodyKey::tile(2)).has_value());
  EXPECT_EQ(p.toasts.texts(), std::vector<std::string>{"#293"});
}

TEST(PlaceItem, BallsGoOnTheHeightLayerPlane) {
  Placer p(empty_scene());
  {
    auto st = p.shared->state.lock();
    st->edit_mode = EditMode::Ball;
    st->height_layer = 2;
    // Without snapping, the ball must land exactly at the tapped point.
    st->snap_grid = false;
  }
  p.tap(0.3f, 0.1f);
  const auto ball = p.item(BodyKey::ball(0));
  ASSERT_TRUE(ball.has_value());
  const DominoBall& b = std::get<DominoBall>(*ball);
  EXPECT_NEAR(b.height, 0.1f, 1e-5f);  // 2 x the tile height 0.05
  EXPECT_NEAR(b.pos_xz.x, 0.3f, 1e-5f);
  EXPECT_NEAR(b.radius, 0.025f, 1e-6f);
}

TEST(PlaceItem, AutoHeightStacksOnTheTileUnderTheTapAndElseUsesTheGround) {
  SceneLayout scene;
  scene.tiles = {DominoTile{{0.1f, 0.0f}, 0.0f, 0.0f}};
  Placer p(scene);
  {
    auto st = p.shared->state.lock();
    st->auto_height = true;
    // If it were used, the base would be at 3 x 0.05 = 0.15 instead of the 0.05 expected below.
    st->height_layer = 3;  // not used with Auto Height
  }
  // 0.105 is 8.4 cells of 0.0125 and snaps to 8, which is 0.1, so the new tile lines up with the
  // one below it.
  p.tap(0.105f, 0.002f);
  const auto top = p.item(BodyKey::tile(1));
  ASSERT_TRUE(top.has_value());
  const DominoTile& t = std::get<DominoTile>(*top);
  EXPECT_NEAR(t.pos_xz.x, 0.1f, 1e-5f);
  EXPECT_NEAR(t.pos_xz.y, 0.0f, 1e-5f);
  EXPECT_NEAR(t.height, 0.05f, 1e-5f);  // its base on the standing tile's top

  p.tap(0.5f, 0.5f);
  const auto ground = p.item(BodyKey::tile(2));
  ASSERT_TRUE(ground.has_value());
  EXPECT_NEAR(std::get<DominoTile>(*ground).height, 0.0f, 1e-6f);
  EXPECT_NEAR(std::get<DominoTile>(*ground).pos_xz.x, 0.5f, 1e-5f);
}

TEST(PlaceItem, ARayThatMeetsNoPlaneAddsNothing) {
  Placer p(empty_scene());
  PlacementRequest r;
  {
    auto st = p.shared->state.lock();
    // A horizontal ray runs parallel to the layer plane and to the ground, so neither attempt
    // gives a hit.
    r = placement_request(*st, p.game->shared_handles(), Ray{{0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}});
  }
  klib::AppRuntime::block_on(place_item_task(p.shared, r));
  r.ray = Ray{{0.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}};  // looking up: both planes behind
  klib::AppRuntime::block_on(place_item_task(p.shared, r));
  EXPECT_EQ(p.history(), 0u);
  // The body count shows that nothing entered the world, which an empty history alone would not
  // prove.
  EXPECT_EQ((*p.game->world()->try_lock())->world().body_count(), 0u);
}

}  // namespace
}  // namespace knockrow::gui
