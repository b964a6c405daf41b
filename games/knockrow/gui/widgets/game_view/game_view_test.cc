#include "games/knockrow/gui/widgets/game_view/game_view.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "games/knockrow/gui/widgets/scene_layout_editor/editor_overlays.h"
#include "games/knockrow/localization/game_texts.h"
#include "games/knockrow/testing/render_fixture.h"
#include "games/knockrow/testing/scenes.h"
#include "kgui/app/event_loop.h"
#include "kgui/testing/offscreen_window.h"
#include "kgui/testing/theme_probe.h"
#include "kgui/testing/widget_probes.h"
#include "kgui/ui/ui_widgets/ui_buttons/button.h"
#include "klib/task/task.h"
#include "klib/testing/eventually.h"

namespace knockrow::gui {
namespace game_view_test {

using Clock = std::chrono::steady_clock;

// A play view filling an offscreen window on lavapipe, in the window's tree so that what its tasks post reaches
// it; its charge clock is the test's.
struct PlayWindow {
  static constexpr uint32_t kWidth = 480, kHeight = 320;
  static constexpr kgui::Rect kRect{0, 0, float(kWidth), float(kHeight)};

  explicit PlayWindow(SceneLayout scene) : window(kWidth, kHeight) {
    const std::span<const uint8_t> tables[] = {kgui::toolkit_text_table(), game_text_table()};
    window.tree.ctx().meta.text_lookup =
        std::make_shared<kgui::TextLookup>(kgui::TextLookup::build({"en-US"}, tables));
    GameViewOptions options;
    options.now = [t = clock] { return *t; };
    // No sound in these tests: the output is never opened.
    options.game.open_audio = [](AudioPlayback&) -> std::expected<void, std::string> { return std::unexpected("none"); };
    auto made = std::make_unique<GameView>(std::move(scene), std::move(options));
    view = made.get();
    window.tree.root().kids.items.push_back(kgui::UiWidgetBox::make<kgui::testing::FixedPlace>(
        kgui::testing::FixedPlaceProps{kRect, kgui::UiWidgetBox(std::move(made))}));
    frame();
  }

  void frame() {
    window.tree.status_pass();
    kgui::UiWidget& placed = window.tree.root().kids.items.back().held();
    ASSERT_TRUE(window.render([&](kgui::UiContextData& ctx) { kgui::testing::run_passes(placed, kRect, ctx); }));
    window.read_back();
  }
  kgui::WidgetEventControl gesture(kgui::GestureKind kind) {
    kgui::testing::NoAncestors none;
    return view->on_event(kgui::testing::gesture_event(std::move(kind)), none, window.tree.ctx());
  }
  const RenderManager& render() const { return view->state().game->renderer->render_manager(); }
  kgui::PointF pixel_at(glm::vec3 world) const {
    const glm::ivec2 p = testing::pixel_of(render(), world);
    return {float(p.x) + 0.5f, float(p.y) + 0.5f};
  }
  // Read under the world's lock: a BodyView reads the live body, which the view's tasks and the play loop
  // move on the runtime's workers.
  float speed_of(BodyKey key) const {
    auto system = klib::AppRuntime::block_on(view->state().game->game.world()->lock());
    return glm::length(system->world().body_of(key)->linear_velocity());
  }
  float tilt_of(BodyKey key) const {
    auto system = klib::AppRuntime::block_on(view->state().game->game.world()->lock());
    return testing::tilt_of(system->world().body_of(key)->pose().rotation);
  }
  bool playing() const { return view->state().game && view->state().game->game.is_playing(); }

  std::shared_ptr<Clock::time_point> clock = std::make_shared<Clock::time_point>(Clock::time_point{});
  kgui::testing::OffscreenWindow window;
  GameView* view = nullptr;
};

// One ball in the middle of the view, one standing tile to its left, marked to fall.
SceneLayout ball_and_tile_scene() {
  SceneLayout scene = SceneLayout::create();
  scene.tiles = {DominoTile{{-0.15f, 0.0f}, 0.0f, 0.0f}};
  scene.balls = {DominoBall{{0.0f, 0.0f}, 0.0f, 0.025f}};
  scene.triggers = {TriggerMark{TriggerTarget{TriggerTarget::Tile{0}}, true, 0, std::nullopt, std::nullopt}};
  return scene;
}

constexpr glm::vec3 kBallCentre{0.0f, 0.025f, 0.0f};

TEST(GameView, ATapOrAHeldPressSendsTheBallAtItsStrengthAndTheFirstHitStartsPlay) {
  struct Case {
    std::optional<std::chrono::milliseconds> held;  // none: a tap
    float speed;
  };
  for (const Case& c : {Case{std::nullopt, 0.55f}, Case{std::chrono::milliseconds(350), 1.025f},
                        Case{std::chrono::milliseconds(700), 1.5f}, Case{std::chrono::milliseconds(3000), 1.5f}}) {
    PlayWindow w(ball_and_tile_scene());
    ASSERT_TRUE(w.view->state().game);
    EXPECT_FALSE(w.playing());
    const kgui::PointF at = w.pixel_at(kBallCentre);
    if (!c.held) {
      EXPECT_EQ(w.gesture(kgui::gesture::Tap{at}).code, kgui::WidgetEventControl::stop().code);
    } else {
      w.gesture(kgui::gesture::LongTap{at});
      *w.clock += *c.held;
      w.gesture(kgui::gesture::LongTapEnd{at});
    }
    // The world does not step until play starts, so the push's speed stays as it was set.
    ASSERT_TRUE(klib::testing::eventually([&] { return w.speed_of(BodyKey::ball(0)) > 0; }));
    const float held_ms = c.held ? float(c.held->count()) : 0.0f;
    EXPECT_NEAR(w.speed_of(BodyKey::ball(0)), c.speed, 1e-4f) << held_ms;
    EXPECT_FALSE(w.playing());
    ASSERT_TRUE(klib::testing::eventually([&] {
      w.window.tree.deliver();
      return w.playing();
    })) << held_ms;
  }
}

TEST(GameView, AReleaseWithoutAChargeDoesNothing) {
  PlayWindow w(ball_and_tile_scene());
  w.view->release();
  EXPECT_FALSE(w.view->state().charge);
  EXPECT_EQ(w.view->state().hover_gen, 0u);  // no press was made
}

TEST(GameView, AnAimAnswerOlderThanTheLastPressIsNotShown) {
  PlayWindow w(ball_and_tile_scene());
  const kgui::PointF at = w.pixel_at(kBallCentre);
  w.view->hover({at.x, at.y});
  ASSERT_TRUE(klib::testing::eventually([&] {
    w.window.tree.deliver();
    return w.view->state().hover_line.has_value();
  }));
  const AimLine shown = *w.view->state().hover_line;
  EXPECT_NEAR(glm::distance(shown.from, shown.to), kAimLineLength, 1e-4f);
  const uint32_t before = w.view->state().hover_gen;

  // A press anywhere hides the line; the answer of the hover before it comes too late.
  w.view->press({1.0f, 1.0f}, 0.0f);
  EXPECT_FALSE(w.view->state().hover_line);
  w.view->show_aim_line(before, shown);
  EXPECT_FALSE(w.view->state().hover_line);
  w.view->show_aim_line(w.view->state().hover_gen, shown);
  EXPECT_EQ(w.view->state().hover_line, shown);
}

// The trigger triangle's colour where it shows.
bool shows_trigger(kgui::testing::OffscreenWindow& window) {
  const kgpu::testing::Image& image = window.read_back();
  const kgpu::testing::Rgba want{217, 77, 255, 255};
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x)
      if (kgui::testing::channel_diff(image.at(x, y), want) <= 6) return true;
  return false;
}

TEST(GameView, FireHidesTheMarksAndResetSceneBringsBodiesCameraAndMarksBack) {
  PlayWindow w(ball_and_tile_scene());
  ASSERT_TRUE(klib::testing::eventually([&] {
    w.frame();
    return shows_trigger(w.window);
  })) << w.window.save_test_frame();

  w.view->fire_triggers();
  EXPECT_TRUE(w.view->state().fired);
  EXPECT_TRUE(w.playing());
  w.frame();
  EXPECT_FALSE(shows_trigger(w.window)) << w.window.save_test_frame();
  ASSERT_TRUE(klib::testing::eventually(
      [&] { return w.tilt_of(BodyKey::tile(0)) > 0.5f; }, std::chrono::seconds(10)));
  CameraSettings moved;
  moved.pos = {0.3f, 0.8f, 0.9f};
  w.view->set_camera_pose(moved, true);

  w.view->reset_scene();
  EXPECT_FALSE(w.view->state().game);
  EXPECT_FALSE(w.view->state().fired);
  w.frame();
  ASSERT_TRUE(w.view->state().game);
  EXPECT_FALSE(w.playing());
  EXPECT_EQ(w.view->camera_pose(), ball_and_tile_scene().camera);
  EXPECT_LT(w.tilt_of(BodyKey::tile(0)), 1e-3f);
  ASSERT_TRUE(klib::testing::eventually([&] {
    w.frame();
    return shows_trigger(w.window);
  })) << w.window.save_test_frame();
}

TEST(GameView, FireWithMarksThatNameNoBodyDoesNothingAndAsceneWithoutMarksHasFireDisabled) {
  SceneLayout stray = ball_and_tile_scene();
  stray.triggers = {TriggerMark{TriggerTarget{TriggerTarget::Tile{5}}, true, 0, std::nullopt, std::nullopt}};
  PlayWindow w(stray);
  w.view->fire_triggers();
  EXPECT_FALSE(w.view->state().fired);
  EXPECT_FALSE(w.playing());

  auto fire_disabled = [](PlayWindow& pw) {
    auto buttons = kgui::testing::widgets_of_type<kgui::ButtonRaw<kgui::ButtonOnClick>>(*pw.view);
    EXPECT_EQ(buttons.size(), 5u);
    return buttons.size() == 5 && buttons[2]->props.disabled;
  };
  EXPECT_FALSE(fire_disabled(w));
  SceneLayout unmarked = ball_and_tile_scene();
  unmarked.triggers.clear();
  PlayWindow plain(unmarked);
  EXPECT_TRUE(fire_disabled(plain));
}

TEST(GameView, TrackTilesAreCountedAfterTheScenesOwnTiles) {
  SceneLayout scene = SceneLayout::create();
  scene.tiles = {DominoTile{{0.3f, 0.3f}, 0.0f, 0.0f}};
  CurveTrackData track;
  track.id = 4;
  track.path = {{-0.2f, 0.0f}, {0.2f, 0.0f}};
  scene.curve_tracks.push_back(track);
  auto expanded = scene.expanded_tiles();
  ASSERT_TRUE(expanded);
  SceneLayout prepared = scene;
  prepared.tiles = expanded->tiles;  // as the list's Play prepares it
  GameView view(prepared);
  EXPECT_EQ(view.state().manual_tile_count, 1u);
  EXPECT_EQ(view.state().track_tile_index, expanded->track_tiles);
}

// The frame the view draws: the scene under the button row, its first button in the theme's primary colour.
TEST(GameView, DrawsTheSceneUnderTheButtonRow) {
  PlayWindow w(ball_and_tile_scene());
  w.frame();
  w.window.write_png(::testing::TempDir() + "game_view_frame.png");  // game_view_frame.png beside this file
  const kgui::UiContextMeta& meta = w.window.tree.ctx().meta;
  const kgui::Color primary = kgui::ThemeColor::primary().resolve(meta);
  auto buttons = kgui::testing::widgets_of_type<kgui::ButtonRaw<kgui::ButtonOnClick>>(*w.view);
  ASSERT_EQ(buttons.size(), 5u);
  kgui::Rect first;
  {
    kgui::CellLock lock(buttons[0]->ui_node().cell());
    first = buttons[0]->ui_node().cell().rect.reactive;
  }
  EXPECT_LT(first.top, 20.0f);
  EXPECT_LT(first.left, 20.0f);
  const kgpu::testing::Rgba at_button = w.window.pixel(uint32_t(first.left) + 2, uint32_t(first.top) + 2);
  EXPECT_LE(kgui::testing::channel_diff(at_button, {primary.r, primary.g, primary.b, primary.a}), 2)
      << w.window.save_test_frame();
  // The ball is drawn where the camera sees it: not the ground's colour a few pixels away.
  const kgui::PointF ball = w.pixel_at(kBallCentre);
  const kgui::PointF ground = w.pixel_at({0.0f, 0.0f, 0.12f});
  EXPECT_GT(kgui::testing::channel_diff(w.window.pixel(uint32_t(ball.x), uint32_t(ball.y)),
                                        w.window.pixel(uint32_t(ground.x), uint32_t(ground.y))),
            10)
      << w.window.save_test_frame();
}

}  // namespace game_view_test
}  // namespace knockrow::gui
