#include "games/knockrow/gui/widgets/game_view/game_view.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <glm/geometric.hpp>

#include "games/knockrow/gui/widgets/app_settings_wg.h"
#include "games/knockrow/gui/widgets/camera_setting_wg.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_overlays.h"
#include "games/knockrow/localization/game_texts.h"
#include "games/knockrow/testing/render_fixture.h"
#include "games/knockrow/testing/scenes.h"
#include "games/knockrow/testing/widget_labels.h"
#include "kdb/testing/temp_dir.h"
#include "kgui/app/event_loop.h"
#include "kgui/testing/offscreen_window.h"
#include "kgui/testing/theme_probe.h"
#include "kgui/testing/widget_probes.h"
#include "kgui/testing/window_events.h"
#include "kgui/ui/ui_context/context_values.h"
#include "kgui/ui/ui_view/view_root.h"
#include "kgui/ui/ui_widgets/bar_widgets/slider.h"
#include "kgui/ui/ui_widgets/checkbox/checkbox.h"
#include "kgui/ui/ui_widgets/select.h"
#include "kgui/ui/ui_widgets/ui_boxs/constrained_boxes.h"
#include "kgui/ui/ui_widgets/ui_buttons/button.h"
#include "klib/task/task.h"
#include "klib/testing/eventually.h"

namespace knockrow::gui {
namespace game_view_test {

using Clock = std::chrono::steady_clock;

// How a test's play window is made: its size, whether it has a view root (then the dialogs the view opens are
// shown on its top layer, with animations off), and the settings the view reads.
struct PlaySetup {
  uint32_t width = 480;
  uint32_t height = 320;
  kgui::testing::TreeRoot root = kgui::testing::TreeRoot::Widget;
  AppSettingsCell* settings = nullptr;
};

// A play view filling an offscreen window on lavapipe, in the window's tree so that what its tasks post reaches
// it; its charge clock is the test's.
struct PlayWindow {
  explicit PlayWindow(SceneLayout scene, PlaySetup setup = {})
      : rect{0, 0, float(setup.width), float(setup.height)},
        window(setup.width, setup.height, kgpu::TextureFormat::Rgba8Unorm, 1, setup.root) {
    const std::span<const uint8_t> tables[] = {kgui::toolkit_text_table(), game_text_table()};
    window.tree.ctx().meta.text_lookup = std::make_shared<kgui::TextLookup>(kgui::TextLookup::build({"en-US"}, tables));
    window.tree.ctx().meta.provide(kgui::UiAnimations{.enabled = false});
    GameViewOptions options;
    options.now = [t = clock] { return *t; };
    // No sound in these tests: the output is never opened.
    options.game.open_audio = [](AudioPlayback&) -> std::expected<void, std::string> {
      return std::unexpected("none");
    };
    options.settings = setup.settings;
    auto made = std::make_unique<GameView>(std::move(scene), std::move(options));
    view = made.get();
    window.tree.root().kids.items.push_back(kgui::UiWidgetBox::make<kgui::testing::FixedPlace>(
        kgui::testing::FixedPlaceProps{rect, kgui::UiWidgetBox(std::move(made))}));
    frame();
  }

  // The view, then the dialogs over it (the test's root widget draws no children of its own).
  // What the view's tasks posted is handled first, as the event loop does between frames.
  void frame() {
    window.tree.deliver();
    window.tree.status_pass();
    kgui::UiWidget& placed = window.tree.root().kids.items.back().held();
    const std::vector<kgui::UiWidget*> over = dialogs();  // before the render holds the view's lock
    ASSERT_TRUE(window.render([&](kgui::UiContextData& ctx) {
      kgui::testing::run_passes(placed, rect, ctx);
      for (kgui::UiWidget* d : over) kgui::testing::run_passes(*d, rect, ctx);
    }));
    window.read_back();
  }
  // The top layer's dialogs, the oldest first (the layer holds the newest first).
  std::vector<kgui::UiWidget*> dialogs() {
    std::vector<kgui::UiWidget*> out;
    if (kgui::ViewRoot* vr = window.tree.view_root()) {
      for (auto it = vr->top_layer.rows.items.rbegin(); it != vr->top_layer.rows.items.rend(); ++it)
        out.push_back(it->get());
    }
    return out;
  }
  // Delivers what was posted until `count` dialogs stand on the top layer, then draws.
  bool wait_dialogs(size_t count) {
    const bool shown = klib::testing::eventually([&] {
      window.tree.deliver();
      return dialogs().size() == count;
    });
    frame();
    return shown;
  }
  kgui::ButtonRaw<kgui::ButtonOnClick>& pannel_button(size_t i) {
    auto buttons = kgui::testing::widgets_of_type<kgui::ButtonRaw<kgui::ButtonOnClick>>(*view);
    EXPECT_EQ(buttons.size(), 5u);
    return *buttons.at(i);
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

  const kgui::Rect rect;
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
  ASSERT_TRUE(klib::testing::eventually([&] { return w.tilt_of(BodyKey::tile(0)) > 0.5f; }, std::chrono::seconds(10)));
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

// The markers' answer comes from a task that waits for the world: one that arrives after a Fire, or for a
// game that Reset Scene dropped, shows nothing.
TEST(GameView, AMarkersAnswerAfterAFireOrForADroppedGameIsNotShown) {
  // A Fire before the first answer was delivered.
  PlayWindow quick(ball_and_tile_scene());
  quick.view->fire_triggers();
  ASSERT_TRUE(quick.view->state().fired);
  for (int i = 0; i < 20; ++i) {
    quick.window.tree.deliver();
    quick.frame();
    ASSERT_FALSE(shows_trigger(quick.window)) << quick.window.save_test_frame();
  }

  PlayWindow w(ball_and_tile_scene());
  const SceneLayout scene = ball_and_tile_scene();
  auto markers_of = [&](std::shared_ptr<SharedGameSystem> world) {
    return klib::AppRuntime::block_on(trigger_markers_task(scene.triggers, scene.tile_size.y, std::move(world), {},
                                                           scene.tiles.size(), scene.balls.size()));
  };
  const std::shared_ptr<SharedGameSystem> first = w.view->state().game->game.world();
  const std::vector<TriggerMarker> markers = markers_of(first);
  ASSERT_FALSE(markers.empty());
  w.view->fire_triggers();
  w.view->show_trigger_markers(first, markers);
  w.frame();
  EXPECT_FALSE(shows_trigger(w.window)) << w.window.save_test_frame();

  w.view->reset_scene();
  w.frame();
  ASSERT_TRUE(klib::testing::eventually([&] {
    w.window.tree.deliver();
    w.frame();
    return shows_trigger(w.window);
  })) << w.window.save_test_frame();
  w.render().set_trigger_markers({});
  w.view->show_trigger_markers(first, markers);  // the dropped game's
  w.frame();
  EXPECT_FALSE(shows_trigger(w.window)) << w.window.save_test_frame();
  w.view->show_trigger_markers(w.view->state().game->game.world(), markers);
  w.frame();
  EXPECT_TRUE(shows_trigger(w.window)) << w.window.save_test_frame();
}

// Reset View is a pose change like any other: a running double-click glide stops first, and does not carry
// the camera away from the reset pose.
TEST(GameView, ResetViewStopsARunningGlide) {
  PlayWindow w(ball_and_tile_scene());
  camera_glide_to(*w.view, {0.4f, -0.3f});
  ASSERT_TRUE(w.view->state().camera_st.glide->lock()->start.has_value());
  w.view->reset_view();
  EXPECT_FALSE(w.view->state().camera_st.glide->lock()->start.has_value());
  EXPECT_EQ(w.view->camera_pose(), CameraSettings{});
}

// A camera lowered onto the ground (height 0, where Shift and the wheel can take it) still shows the ground
// below the horizon, not the empty background.
TEST(GameView, ACameraOnTheGroundShowsTheGroundBelowTheHorizon) {
  PlayWindow w(ball_and_tile_scene());
  CameraSettings low;
  low.pos = {0.0f, 0.0f, 0.6f};
  low.pitch = 0.2f;
  w.view->set_camera_pose(low, true);
  w.frame();
  const uint32_t x = uint32_t(w.rect.right / 2);
  const kgpu::testing::Rgba sky = w.window.pixel(x, 40);
  const kgpu::testing::Rgba below = w.window.pixel(x, uint32_t(w.rect.bottom) - 3);
  EXPECT_GT(kgui::testing::channel_diff(below, sky), 10) << w.window.save_test_frame();
}

TEST(GameView, FireWithMarksThatNameNoBodyDoesNothingAndAsceneWithoutMarksHasFireDisabled) {
  SceneLayout stray = ball_and_tile_scene();
  stray.triggers = {TriggerMark{TriggerTarget{TriggerTarget::Tile{5}}, true, 0, std::nullopt, std::nullopt}};
  PlayWindow w(stray);
  w.view->fire_triggers();
  EXPECT_FALSE(w.view->state().fired);
  EXPECT_FALSE(w.playing());

  auto fire_disabled = [](PlayWindow& pw) { return pw.pannel_button(2).props.disabled; };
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

// Reset Scene, Reset View, Fire, Setting and Home are each what a press at their middle finds: their labels
// take neither the press nor the focus.
TEST(GameView, APressAtTheMiddleOfEachButtonReachesTheButton) {
  PlayWindow w(ball_and_tile_scene());
  w.frame();
  for (size_t i = 0; i < 5; ++i) {
    const std::optional<bool> reached = kgui::testing::press_reaches(w.pannel_button(i).node, w.window.tree.ctx());
    ASSERT_TRUE(reached.has_value()) << i;
    EXPECT_TRUE(*reached) << "button " << i;
  }
}

// The settings controls of a dialog (the play view's popup or the App Settings dialog) and what they show.
using LocateSelect = kgui::Select<DoubleTapLocate, DoubleTapLocate, kgui::TextRaw>;
using PinyinSelect = kgui::Select<PinyinSearchMode, PinyinSearchMode, kgui::TextRaw>;

struct Shown {
  DoubleTapLocate locate;
  PinyinSearchMode pinyin;
  bool search_ime;
  float speed_progress;
  bool operator==(const Shown&) const = default;
};

struct SettingsControls {
  explicit SettingsControls(kgui::UiWidget& dialog) {
    auto locates = kgui::testing::widgets_of_type<LocateSelect>(dialog);
    auto pinyins = kgui::testing::widgets_of_type<PinyinSelect>(dialog);
    auto boxes = kgui::testing::widgets_of_type<kgui::CheckboxRaw>(dialog);
    auto sliders = kgui::testing::widgets_of_type<kgui::Slider>(dialog);
    EXPECT_EQ(locates.size(), 1u);
    EXPECT_EQ(pinyins.size(), 1u);
    EXPECT_EQ(boxes.size(), 1u);
    if (locates.size() != 1 || pinyins.size() != 1 || boxes.size() != 1 || sliders.empty()) {
      throw std::runtime_error("not a settings dialog");
    }
    locate = locates[0];
    pinyin = pinyins[0];
    search_ime = boxes[0];
    speed = sliders.back();  // the camera panel's and the UI scale's come first
  }
  // The speed slider's progress to 4 decimals (the speed is stored as a decimal text).
  Shown shown() const {
    return Shown{locate->items().at(locate->st.selected.value_or(99)),
                 pinyin->items().at(pinyin->st.selected.value_or(99)), search_ime->props.checked,
                 std::round(speed->props.progress * 1e4f) / 1e4f};
  }
  template <class S>
  static void choose(S& select, size_t i, kgui::UiContext& ctx) {
    kgui::testing::NoAncestors none;
    select.st.on_select(select, i, none, ctx);
  }

  LocateSelect* locate;
  PinyinSelect* pinyin;
  kgui::CheckboxRaw* search_ime;
  kgui::Slider* speed;
};

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A dialog's title and content: the text ids of its labels.
bool shows_label(kgui::UiWidget& w, uint32_t key) { return std::ranges::count(testing::label_keys(w), key) > 0; }

// Closes the dialog through its Close button (toolkit text 56).
void press_close(kgui::UiWidget& dialog) {
  for (auto* b : kgui::testing::widgets_of_type<kgui::ButtonRaw<kgui::ButtonOnClick>>(dialog)) {
    if (testing::label_keys(*b) == std::vector<uint32_t>{56}) {
      b->props.on_click();
      return;
    }
  }
  ADD_FAILURE() << "no Close button";
}

constexpr uint32_t kSettingTitle = 14, kAppSettingsTitle = 268, kViewSettingsText = 299;

// The Setting button, clicked, opens the popup over the view: titled "Setting", the camera panel first, showing
// the scene copy's camera (not where gestures took the view), then the app settings' sections, in the column
// centred over the dimmed scene. The camera panel moves the view's camera and the scene copy's at once; Close
// closes it.
// game_view_settings.png beside this file is the popup's frame.
TEST(GameViewSettings, TheSettingButtonOpensThePopupWhoseCameraPanelMovesTheCamera) {
  kdb::testing::TempDir dir;
  AppSettingsCell settings{dir.file("settings.json")};
  PlayWindow w(ball_and_tile_scene(),
               {.width = 800, .height = 600, .root = kgui::testing::TreeRoot::ViewRoot, .settings = &settings});
  const SceneLayout scene = ball_and_tile_scene();
  CameraSettings dragged = scene.camera;
  dragged.yaw = 1.0f;
  dragged.pos = {0.3f, 0.8f, 0.9f};
  w.view->set_camera_pose(dragged, true);  // as a camera gesture would
  w.frame();
  const kgpu::testing::Rgba corner_before = w.window.pixel(4, 300);

  ASSERT_TRUE(kgui::testing::click_middle(w.window.tree, w.pannel_button(3).node));
  ASSERT_TRUE(w.wait_dialogs(1));
  kgui::UiWidget& popup = *w.dialogs().front();
  EXPECT_TRUE(shows_label(popup, kSettingTitle));
  EXPECT_TRUE(shows_label(popup, kViewSettingsText));
  for (uint32_t section : {17u, 298u, 324u, 332u}) EXPECT_TRUE(shows_label(popup, section)) << section;
  auto sliders = kgui::testing::widgets_of_type<kgui::Slider>(popup);
  ASSERT_GE(sliders.size(), 3u);
  kgui::Slider& yaw = *sliders[0];
  EXPECT_NEAR(yaw.props.progress, position_of_angle(scene.camera.yaw, AngleForm::Half), 1e-6f);
  EXPECT_NEAR(sliders[1]->props.progress, position_of_angle(scene.camera.pitch, AngleForm::Half), 1e-6f);

  // Placement: the settings column is centred over the view; around the card the mask dims the scene.
  auto columns = kgui::testing::widgets_of_type<kgui::LimitedBoxRaw>(popup);
  ASSERT_FALSE(columns.empty());
  kgui::Rect column;
  {
    kgui::CellLock lock(columns.front()->ui_node().cell());
    column = columns.front()->ui_node().cell().rect.visible;
  }
  w.window.write_png(::testing::TempDir() + "game_view_settings.png");  // game_view_settings.png beside this file
  EXPECT_NEAR((column.left + column.right) / 2, 400.0f, 1.0f) << w.window.save_test_frame();
  EXPECT_LE(column.right - column.left, 620.5f);
  const kgpu::testing::Rgba corner = w.window.pixel(4, 300);
  EXPECT_LT(int(corner[0]) + corner[1] + corner[2], int(corner_before[0]) + corner_before[1] + corner_before[2] - 30)
      << w.window.save_test_frame();

  // The yaw slider at 0.75: a quarter turn, live, for the view, its Game and the scene copy (what Reset Scene
  // returns to).
  const kgui::PointF ball_before = w.pixel_at(kBallCentre);
  kgui::testing::NoAncestors none;
  EXPECT_TRUE(yaw.props.on_change(0.75f, yaw.props.progress, false, yaw, none, w.window.tree.ctx()));
  ASSERT_TRUE(klib::testing::eventually([&] {
    w.window.tree.deliver();
    return std::fabs(w.view->camera_pose().yaw - std::numbers::pi_v<float> / 2) < 1e-5f;
  }));
  EXPECT_EQ(w.view->state().scene->lock()->camera, w.view->camera_pose());
  EXPECT_EQ(w.view->camera_pose().pos, scene.camera.pos);   // the panel started from the scene copy's pose
  const kgui::PointF ball_after = w.pixel_at(kBallCentre);  // where the renderer's camera now sees the ball
  EXPECT_GT(std::fabs(ball_after.x - ball_before.x) + std::fabs(ball_after.y - ball_before.y), 20.0f);
  w.view->reset_scene();
  w.frame();
  EXPECT_NEAR(w.view->camera_pose().yaw, std::numbers::pi_v<float> / 2, 1e-5f);

  press_close(popup);
  EXPECT_TRUE(w.wait_dialogs(0));
}

// Over the same stored values the popup and the App Settings dialog show the same; the same change in either
// writes the same keys; and what one changed, the other shows when it opens again.
TEST(GameViewSettings, ThePopupAndTheAppSettingsDialogShowTheSameValuesAndWriteTheSameKeys) {
  kdb::testing::TempDir dir;
  AppSettingsCell popup_cell{dir.file("popup.json")}, dialog_cell{dir.file("dialog.json")};
  for (AppSettingsCell* cell : {&popup_cell, &dialog_cell}) {
    cell->set_double_tap_locate(DoubleTapLocate::WalkToPoint);
    cell->set_pinyin_search(PinyinSearchMode::Enabled);
    cell->set_search_ime(false);
    cell->set_key_move_speed(0.5f, true);
  }
  PlayWindow w(ball_and_tile_scene(),
               {.width = 800, .height = 600, .root = kgui::testing::TreeRoot::ViewRoot, .settings = &popup_cell});
  kgui::UiContext& ctx = w.window.tree.ctx();
  w.pannel_button(3).props.on_click();
  ASSERT_TRUE(w.wait_dialogs(1));
  klib::AppRuntime::spawn(open_app_settings(w.view->ui_node(), &dialog_cell));
  ASSERT_TRUE(w.wait_dialogs(2));
  EXPECT_TRUE(shows_label(*w.dialogs()[0], kSettingTitle));
  EXPECT_TRUE(shows_label(*w.dialogs()[1], kAppSettingsTitle));
  SettingsControls popup(*w.dialogs()[0]), dialog(*w.dialogs()[1]);
  const Shown stored{DoubleTapLocate::WalkToPoint, PinyinSearchMode::Enabled, false, 0.5f};
  EXPECT_EQ(popup.shown(), stored);
  EXPECT_EQ(dialog.shown(), stored);

  struct Change {
    const char* name;
    std::function<void(SettingsControls&)> make;
  };
  kgui::testing::NoAncestors none;
  const Change changes[] = {
      {"double-tap locate: Center in view", [&](SettingsControls& c) { SettingsControls::choose(*c.locate, 1, ctx); }},
      {"pinyin search: Disabled", [&](SettingsControls& c) { SettingsControls::choose(*c.pinyin, 2, ctx); }},
      {"input method: on", [](SettingsControls& c) { c.search_ime->props.on_change(true); }},
      {"key move speed, released",
       [&](SettingsControls& c) {
         c.speed->props.on_change(0.25f, c.speed->props.progress, true, *c.speed, none, ctx);
       }},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    const std::string before = file_text(dir.file("popup.json"));
    change.make(popup);
    change.make(dialog);
    EXPECT_NE(file_text(dir.file("popup.json")), before);
    EXPECT_EQ(file_text(dir.file("popup.json")), file_text(dir.file("dialog.json")));
    EXPECT_EQ(popup_cell.load(), dialog_cell.load());
  }

  // Both closed; the dialog opened over the popup's settings shows what the popup changed, as does the popup.
  for (kgui::UiWidget* d : w.dialogs()) press_close(*d);
  ASSERT_TRUE(w.wait_dialogs(0));
  klib::AppRuntime::spawn(open_app_settings(w.view->ui_node(), &popup_cell));
  ASSERT_TRUE(w.wait_dialogs(1));
  w.pannel_button(3).props.on_click();
  ASSERT_TRUE(w.wait_dialogs(2));
  const Shown changed{DoubleTapLocate::CenterInView, PinyinSearchMode::Disabled, true, 0.25f};
  EXPECT_EQ(SettingsControls(*w.dialogs()[0]).shown(), changed);
  EXPECT_EQ(SettingsControls(*w.dialogs()[1]).shown(), changed);
  for (kgui::UiWidget* d : w.dialogs()) press_close(*d);
  EXPECT_TRUE(w.wait_dialogs(0));
}

}  // namespace game_view_test
}  // namespace knockrow::gui
