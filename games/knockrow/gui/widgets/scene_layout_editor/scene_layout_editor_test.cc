#include "games/knockrow/gui/widgets/scene_layout_editor/scene_layout_editor.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "games/knockrow/gui/widgets/scene_layout_editor/editor_leave.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_overlays.h"
#include "games/knockrow/gui/widgets/scene_list/scene_tile.h"
#include "games/knockrow/testing/render_fixture.h"
#include "kdb/testing/fault_file_system.h"
#include "kdb/testing/temp_dir.h"
#include "kdb/testing/test_db.h"
#include "kgui/app_event/recognized_gesture.h"
#include "kgui/testing/fake_app_event_sink.h"
#include "kgui/testing/offscreen_window.h"
#include "kgui/testing/recorded_toasts.h"
#include "kgui/testing/theme_probe.h"
#include "kgui/testing/widget_probes.h"
#include "kgui/ui/ui_context/context_values.h"
#include "kgui/ui/ui_view/view_root.h"
#include "kgui/ui/ui_widgets/ui_buttons/button.h"
#include "kgui/ui/ui_widgets/ui_dialogs/dialog.h"
#include "kgui/ui/ui_widgets/ui_texts/text.h"
#include "klib/task/task.h"
#include "klib/testing/eventually.h"

namespace knockrow::gui {
namespace {

using kgui::WidgetEventItem;

TEST(PannelRect, TakesTheTopRightCornerByTheEditorsWidth) {
  struct Case {
    kgui::Rect rect, want;
  };
  for (const Case& c : std::vector<Case>{{{0, 0, 500, 800}, {200, 0, 500, 400}},
                                         {{0, 0, 350, 800}, {50, 0, 350, 280}},
                                         {{0, 0, 700, 800}, {400, 0, 700, 800}},
                                         {{10, 20, 610, 420}, {310, 20, 610, 220}}}) {
    EXPECT_EQ(pannel_rect_of(c.rect), c.want) << c.rect.right;
  }
}

TEST(SceneLayoutEditor, SettersClampAndMarkRealChangesOnly) {
  kgui::testing::FakeAppEventSink sink;  // the editor posts app events as it changes
  SceneLayoutEditor editor(std::nullopt);
  auto& shared = *editor.shared();
  auto st = [&] { return shared.state.lock(); };
  editor.set_time_speed(0.0f);
  EXPECT_EQ(st()->time_speed, 0.1f);
  editor.set_time_speed(50.0f);
  EXPECT_EQ(st()->time_speed, 10.0f);
  EXPECT_FALSE(st()->modified);  // the time speed is no part of the scene

  const float thickness = st()->scene.tile_size.z;
  editor.apply_tile_thickness(thickness + 0.00009f);
  EXPECT_FALSE(st()->modified);
  editor.apply_tile_thickness(1.0f);
  EXPECT_EQ(st()->scene.tile_size.z, 0.05f);
  EXPECT_TRUE(st()->modified);

  st()->modified = false;
  editor.set_ball_density(0.5f);
  EXPECT_EQ(st()->scene.ball_density, 1.0f);
  EXPECT_TRUE(st()->modified);
  st()->modified = false;
  editor.set_ball_density(1.0f);
  EXPECT_FALSE(st()->modified);
  editor.set_trigger_interval(5000);
  EXPECT_EQ(st()->scene.trigger_interval_ms, 2000u);
  EXPECT_TRUE(st()->modified);

  std::vector<EditMode> shown;
  auto handle = shared.pannel_events.add_listener([&](const PannelEvent& e) {
    if (const auto* m = std::get_if<PannelEvent::EditMode>(&e.value)) shown.push_back(m->mode);
  });
  editor.set_edit_mode(EditMode::Ball);
  editor.set_edit_mode(EditMode::Ball);
  EXPECT_EQ(shown, std::vector<EditMode>{EditMode::Ball});
}

TEST(SceneLayoutEditor, WithoutAGameUndoAndRedoOfWorldEntriesAreRefused) {
  kgui::testing::FakeAppEventSink sink;  // the editor posts app events as it changes
  SceneLayoutEditor editor(std::nullopt);
  auto& shared = *editor.shared();
  {
    auto st = shared.state.lock();
    st->history.push(EditEntry{EditEntry::AddItem{DominoTile{}, BodyKey::tile(0)}});
    st->history.push(EditEntry{EditEntry::TileThickness{0.0125f, 0.02f}});
  }
  editor.undo();  // the thickness needs no world
  EXPECT_EQ(shared.state.lock()->scene.tile_size.z, 0.0125f);
  EXPECT_TRUE(shared.state.lock()->modified);
  editor.undo();  // the placement does: the cursor stays
  EXPECT_EQ(shared.state.lock()->history.cursor(), 1u);
  editor.redo();
  EXPECT_EQ(shared.state.lock()->scene.tile_size.z, 0.02f);
  EXPECT_EQ(shared.state.lock()->history.cursor(), 2u);
}

// The editor in an offscreen window on lavapipe: placed and rendered as the window's root would.
struct EditorView {
  static constexpr uint32_t kWidth = 480, kHeight = 320;

  EditorView() : EditorView(std::nullopt, kgui::testing::TreeRoot::Widget) {}
  explicit EditorView(SceneLayout scene)
      : EditorView(EditorSource{std::nullopt, std::move(scene)}, kgui::testing::TreeRoot::Widget) {}
  // With a view root, dialogs the editor asks for are shown on the window's top layer.
  EditorView(std::optional<EditorSource> source, kgui::testing::TreeRoot root)
      : window(kWidth, kHeight, kgpu::TextureFormat::Rgba8Unorm, 1, root), editor(std::move(source)) {}

  void frame() {
    const kgui::Rect rect{0, 0, float(kWidth), float(kHeight)};
    ASSERT_TRUE(window.render([&](kgui::UiContextData& ctx) { kgui::testing::run_passes(editor, rect, ctx); }));
    window.read_back();  // waits for the frame, as the window's presentation would
  }
  // Waits for the editor's jobs, then draws.
  void settle() {
    idle();
    frame();
  }
  // Waits for the editor's jobs. Generous: an edit-mode change rebuilds the side panel inside the job queue,
  // which takes seconds on a loaded machine or under a sanitizer.
  void idle() {
    ASSERT_TRUE(klib::testing::eventually([&] { return editor.shared()->jobs.idle(); }, std::chrono::seconds(60)));
  }
  kgui::WidgetEventControl send(WidgetEventItem item) {
    std::vector<kgui::UiWidget*> none;
    kgui::AncestorsOver ancestors(none, 0, [](kgui::UiWidget* w) -> kgui::UiWidget& { return *w; });
    return editor.on_event(kgui::BoxedWidgetEvent{std::move(item), std::nullopt, 0}, ancestors, window.tree.ctx());
  }
  kgui::WidgetEventControl gesture(kgui::GestureKind kind, glm::vec2 at = {}) {
    auto g = std::make_shared<kgui::RecognizedGesture>(kgui::RecognizedGesture{std::move(kind), 0, 0, {at.x, at.y}});
    return send(WidgetEventItem::make<kgui::WidgetEventKind::Gesture>(kgui::GestureEvent{g, 0}));
  }
  kgui::WidgetEventControl press(kgui::KeyCode code, uint32_t modifiers) {
    auto key = std::make_shared<kgui::KeyboardEvent>();
    key->physical = kgui::PhysicalKey::from_code(code);
    key->logical = kgui::LogicalKey{kgui::LogicalKey::Kind::Named, static_cast<uint32_t>(code), nullptr};
    key->modifiers.state = modifiers;
    key->pressed_modifiers.state = modifiers;
    return send(WidgetEventItem::make<kgui::WidgetEventKind::Key>(key));
  }
  // The view point at which a ground point appears.
  glm::vec2 screen_of(glm::vec3 world) {
    const glm::ivec2 p = testing::pixel_of(editor.game()->renderer->render_manager(), world);
    return {float(p.x) + 0.5f, float(p.y) + 0.5f};
  }
  // The world under its lock (the game's loop takes it every tick).
  klib::AsyncLock<GameSystem>::Guard world() { return klib::AppRuntime::block_on(editor.game()->game.world()->lock()); }
  std::size_t bodies() { return world()->world().body_count(); }
  std::size_t history() { return editor.shared()->state.lock()->history.size(); }
  // The colour the renderer draws an item in; none when plain.
  std::optional<glm::vec4> colour_of(BodyKey key) {
    const auto handle = editor.game()->renderer->render_manager().edit_handle();
    ColorTable::Shared& table = key.kind == BodyKind::Ball ? handle->colored_balls() : handle->colored_tiles();
    const auto entries = klib::AppRuntime::block_on(table.entries.lock());
    const auto it = entries->find(instance_key(key));
    if (it == entries->end()) return std::nullopt;
    return it->second.color;
  }
  // A drag through view points, as the pointer's gestures deliver it.
  void drag_through(const std::vector<glm::vec2>& points) {
    gesture(kgui::gesture::RawDragStart{{{{points.front().x, points.front().y}, 0}}});
    for (std::size_t i = 1; i < points.size(); ++i) gesture(kgui::gesture::RawDrag{{{{points[i].x, points[i].y}, 0}}});
    gesture(kgui::gesture::RawDragEnd{{points.back().x, points.back().y}});
  }
  SelectionContext jobs_context() {
    const Game& game = editor.game()->game;
    return SelectionContext{game.world(), editor.game()->renderer->render_manager(), editor.shared(),
                            game.shared_handles()};
  }
  // A box drag between two ground points.
  void box_drag(glm::vec3 from, glm::vec3 to) {
    const glm::vec2 a = screen_of(from);
    const glm::vec2 b = screen_of(to);
    for (const glm::vec2 p : {a, b}) {
      ASSERT_TRUE(p.x > 0 && p.y > 0 && p.x < kWidth && p.y < kHeight) << p.x << ", " << p.y;
    }
    ASSERT_EQ(gesture(kgui::gesture::RawDragStart{{{{a.x, a.y}, 0}}}).code, kgui::WidgetEventCode::Stop);
    gesture(kgui::gesture::RawDrag{{{{(a.x + b.x) / 2, (a.y + b.y) / 2}, 0}}});
    gesture(kgui::gesture::RawDrag{{{{b.x, b.y}, 0}}});
    gesture(kgui::gesture::RawDragEnd{{b.x, b.y}});
  }

  kgui::testing::OffscreenWindow window;
  kgui::testing::RecordedToasts toasts;
  SceneLayoutEditor editor;
};

int colour_distance(kgpu::testing::Rgba a, kgpu::testing::Rgba b) {
  int d = 0;
  for (int i = 0; i < 3; ++i) d += std::abs(int(a[i]) - int(b[i]));
  return d;
}

TEST(SceneLayoutEditorView, APlacedTileShowsAtItsScreenPosition) {
  EditorView v;
  v.frame();
  ASSERT_TRUE(v.editor.game().has_value());
  EXPECT_EQ(v.editor.pannel_rect(), (kgui::Rect{180, 0, 480, 160}));
  EXPECT_EQ(v.bodies(), 1u);  // the new scene's one tile

  const glm::vec2 spot = v.screen_of({0.1f, 0.0f, 0.0f});
  const glm::vec2 on_tile = v.screen_of({0.1f, 0.03f, 0.0f});
  const auto before = v.window.pixel(uint32_t(on_tile.x), uint32_t(on_tile.y));
  EXPECT_EQ(v.gesture(kgui::gesture::SingleTap{{spot.x, spot.y}}, spot).code, kgui::WidgetEventCode::Stop);
  v.settle();
  v.frame();  // the frame callback's render after the upload
  const auto after = v.window.pixel(uint32_t(on_tile.x), uint32_t(on_tile.y));
  EXPECT_EQ(v.bodies(), 2u);
  EXPECT_EQ(v.history(), 1u);
  EXPECT_GT(colour_distance(before, after), 30) << v.window.save_test_frame();
}

// On X11 pinches come only from touch screens: synthetic raw touches go through the editor's analyser to
// the camera.
TEST(SceneLayoutEditorView, ATwoFingerPinchLowersTheCamera) {
  EditorView v;
  auto touch = [&](uint64_t finger, kgui::TouchPhase phase, float x, float y) {
    return v.send(WidgetEventItem::make<kgui::WidgetEventKind::RawTouch>(
        kgui::PlainPayload{static_cast<uint32_t>(phase), {x, y, 1.0f, 0.0f}, finger}));
  };
  v.editor.shared()->state.lock()->scene.camera.pos.y = 0.5f;
  EXPECT_EQ(touch(1, kgui::TouchPhase::Started, 100, 100).code, kgui::WidgetEventCode::Stop);
  touch(2, kgui::TouchPhase::Started, 200, 100);
  touch(2, kgui::TouchPhase::Moved, 240, 100);  // the fingers part: a zoom starts
  touch(2, kgui::TouchPhase::Moved, 290, 100);  // 50 units further apart
  v.editor.process_touches();
  EXPECT_NEAR(v.editor.camera_pose().pos.y, 0.5f - 50.0f / 500.0f, 1e-5f);
}

TEST(SceneLayoutEditorView, TrackModeTapsAndBoxSelectDragsLeaveWorldAndCameraAlone) {
  EditorView v;
  v.frame();
  const glm::vec2 spot = v.screen_of({0.1f, 0.0f, 0.0f});
  v.editor.set_edit_mode(EditMode::Track);
  EXPECT_EQ(v.gesture(kgui::gesture::Tap{{spot.x, spot.y}}).code, kgui::WidgetEventCode::Stop);
  EXPECT_EQ(v.gesture(kgui::gesture::SingleTap{{spot.x, spot.y}}).code, kgui::WidgetEventCode::Stop);
  v.settle();
  EXPECT_EQ(v.bodies(), 1u);
  EXPECT_EQ(v.history(), 0u);

  v.editor.set_edit_mode(EditMode::Domino);
  v.editor.shared()->state.lock()->box_select = true;
  const CameraSettings camera = v.editor.camera_pose();
  EXPECT_EQ(v.gesture(kgui::gesture::RawDragStart{{{{100, 100}, 0}}}).code, kgui::WidgetEventCode::Stop);
  EXPECT_EQ(v.gesture(kgui::gesture::RawDrag{{{{180, 140}, 0}}}).code, kgui::WidgetEventCode::Stop);
  EXPECT_EQ(v.gesture(kgui::gesture::RawDragEnd{{180, 140}}, {100, 100}).code, kgui::WidgetEventCode::Stop);
  EXPECT_EQ(v.editor.camera_pose(), camera);

  v.editor.shared()->state.lock()->box_select = false;
  v.gesture(kgui::gesture::RawDragStart{{{{100, 100}, 0}}});
  v.gesture(kgui::gesture::RawDrag{{{{180, 140}, 0}}});
  EXPECT_NE(v.editor.camera_pose(), camera);
}

TEST(SceneLayoutEditorView, KeysUndoAndRedoAndPassOnWhatTheyDoNotUse) {
  EditorView v;
  v.frame();
  // Ctrl is the command bit on Linux.
  EXPECT_EQ(v.press(kgui::KeyCode::KeyZ, kgui::kModSuper).code,
            kgui::WidgetEventCode::Stop);  // empty history: handled all the same
  EXPECT_EQ(v.press(kgui::KeyCode::Backspace, 0).code, kgui::WidgetEventCode::Proceed);  // nothing selected: passed on
  EXPECT_EQ(v.press(kgui::KeyCode::Escape, 0).code, kgui::WidgetEventCode::Proceed);

  const glm::vec2 spot = v.screen_of({-0.1f, 0.0f, 0.0f});
  v.editor.place_at(spot);
  v.settle();
  ASSERT_EQ(v.bodies(), 2u);
  v.editor.shared()->state.lock()->modified = false;  // as after a save
  EXPECT_EQ(v.press(kgui::KeyCode::KeyZ, kgui::kModSuper).code, kgui::WidgetEventCode::Stop);
  v.settle();
  EXPECT_EQ(v.bodies(), 1u);
  EXPECT_TRUE(v.editor.shared()->state.lock()->modified);  // the screen no longer matches what was saved
  EXPECT_EQ(v.press(kgui::KeyCode::KeyZ, kgui::kModSuper | kgui::kModShift).code, kgui::WidgetEventCode::Stop);
  v.settle();
  EXPECT_EQ(v.bodies(), 2u);
}

// Undo and redo presses come faster than their jobs run while the game's loop ticks the world: the world ends
// as the history's cursor says.
TEST(SceneLayoutEditorView, AStormOfUndoAndRedoPressesEndsWithTheWorldTheHistorySays) {
  EditorView v;
  v.frame();
  std::vector<BodyKey> keys;
  for (int i = 0; i < 12; ++i) {
    const DominoTile t{{-0.5f + 0.05f * float(i), 0.5f}, 0.0f, 0.0f};
    const BodyKey key = v.world()->add_tile(t);
    keys.push_back(key);
    v.editor.shared()->state.lock()->history.push(EditEntry{EditEntry::AddItem{t, key}});
  }
  for (int round = 0; round < 4; ++round) {
    for (int p : {-1, -1, -1, -1, -1, +1, -1, -1, +1, +1, +1, -1, -1, -1, -1, -1, -1, +1, -1, +1, +1}) {
      if (p < 0) {
        v.editor.undo();
      } else {
        v.editor.redo();
      }
    }
  }
  v.settle();
  const std::size_t cursor = v.editor.shared()->state.lock()->history.cursor();
  EXPECT_LT(cursor, keys.size());
  auto world = v.world();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(world->world().item_state(keys[i]).has_value(), i < cursor) << "entry " << i;
  }
}

TEST(SceneLayoutEditorView, AThicknessChangeRebuildsTheWorldWithItsEditsUnderTheirKeys) {
  EditorView v;
  v.frame();
  v.editor.place_at(v.screen_of({0.1f, 0.0f, 0.0f}));
  v.settle();
  ASSERT_EQ(v.bodies(), 2u);
  const BodyKey placed = std::get<EditEntry::AddItem>(v.editor.shared()->state.lock()->history.at(0).value).key;

  v.editor.set_ball_density(7.0f);  // reaches the running world, and the rebuilt one through the scene
  v.settle();
  EXPECT_EQ(v.world()->world().ball_density(), 7.0f);

  v.editor.apply_tile_thickness(0.02f);
  EXPECT_FALSE(v.editor.game().has_value());
  v.frame();  // the next place pass builds the new game
  ASSERT_TRUE(v.editor.game().has_value());
  v.settle();
  EXPECT_EQ(v.bodies(), 2u);
  {
    auto system = v.world();
    ASSERT_TRUE(system->world().item_state(placed).has_value());
    EXPECT_EQ(system->world().ball_density(), 7.0f);
  }
  // A tile placed now gets a key of its own, and undo still finds the first placement's body.
  v.editor.place_at(v.screen_of({-0.1f, 0.0f, 0.0f}));
  v.settle();
  EXPECT_EQ(v.bodies(), 3u);
  v.editor.undo();
  v.editor.undo();
  v.settle();
  EXPECT_EQ(v.bodies(), 1u);
}

TEST(SceneLayoutEditorView, TheSelectedTileIsHighlightedAndGetsItsPriorColourBack) {
  EditorView v;
  v.frame();
  const BodyKey tile = BodyKey::tile(0);  // the new scene's tile at the origin
  // Its top edge: the side facing the camera lies in the light's shadow, where every colour looks alike.
  const glm::vec2 face = v.screen_of({0.0f, 0.05f, 0.0f});
  const auto plain = v.window.pixel(uint32_t(face.x), uint32_t(face.y));

  v.editor.select(tile);
  v.settle();
  v.frame();
  const auto lit = v.window.pixel(uint32_t(face.x), uint32_t(face.y));
  EXPECT_EQ(v.colour_of(tile), kHighlightColor);
  // Orange: red well above blue, green between them.
  EXPECT_GT(int(lit[0]) - int(lit[2]), 80) << v.window.save_test_frame();
  EXPECT_GT(int(lit[1]), int(lit[2]));
  EXPECT_GT(colour_distance(plain, lit), 60);

  v.editor.select(tile);  // the same item again: no job at all
  EXPECT_TRUE(v.editor.shared()->jobs.idle());

  v.editor.select(std::nullopt);
  v.settle();
  v.frame();
  EXPECT_EQ(v.colour_of(tile), std::nullopt);
  EXPECT_LT(colour_distance(plain, v.window.pixel(uint32_t(face.x), uint32_t(face.y))), 6);

  // A tile drawn in a colour of its own before it was selected gets that colour back.
  const glm::vec4 red{1, 0, 0, 1};
  klib::AppRuntime::block_on(RenderManagerEditHandle::set_item_colors(
      v.editor.game()->renderer->render_manager().edit_handle(), {ItemColor{instance_key(tile), red}}));
  v.editor.select(tile);
  v.settle();
  EXPECT_EQ(v.colour_of(tile), kHighlightColor);
  v.press(kgui::KeyCode::Escape, 0);
  v.settle();
  EXPECT_EQ(v.colour_of(tile), red);
  EXPECT_FALSE(v.editor.shared()->state.lock()->selected.has_value());
}

// A tap that places an item leaves nothing selected: the old tile loses its highlight, and Delete and the
// Direction control no longer reach it.
TEST(SceneLayoutEditorView, PlacingAnItemClearsTheSelection) {
  EditorView v;
  v.frame();
  const BodyKey tile = BodyKey::tile(0);
  v.editor.select(tile);
  v.settle();
  ASSERT_EQ(v.colour_of(tile), kHighlightColor);

  const glm::vec2 spot = v.screen_of({0.1f, 0.0f, 0.0f});
  v.gesture(kgui::gesture::SingleTap{{spot.x, spot.y}}, spot);
  v.settle();
  ASSERT_EQ(v.bodies(), 2u);
  EXPECT_FALSE(v.editor.shared()->state.lock()->selected.has_value());
  EXPECT_EQ(v.colour_of(tile), std::nullopt);
  v.editor.set_direction(1.0f);
  v.press(kgui::KeyCode::Delete, 0);
  v.settle();
  EXPECT_EQ(v.bodies(), 2u);
  EXPECT_EQ(v.history(), 1u);  // the placement alone
  const std::optional<ItemState> old_tile = v.world()->world().item_state(tile);
  ASSERT_TRUE(old_tile);
  EXPECT_NEAR(std::get<DominoTile>(*old_tile).direction, 0.0f, 1e-5f) << "the Direction control turned it";
}

TEST(SceneLayoutEditorView, SelectingAnItemSwitchesTheModeAndShowsItsValues) {
  SceneLayout scene = SceneLayout::create();
  scene.ball_radius = 0.03f;
  scene.tiles = {DominoTile{{0.0f, 0.0f}, 0.7f, 0.0f}};
  scene.balls = {DominoBall{{0.1f, 0.0f}, 0.0f, 0.04f}};
  EditorView v(scene);
  v.frame();
  std::vector<int> kinds;
  auto listener = v.editor.shared()->pannel_events.add_listener(
      [&](const PannelEvent& e) { kinds.push_back(static_cast<int>(e.value.index())); });
  auto st = [&] { return v.editor.shared()->state.lock(); };

  v.editor.select(BodyKey::ball(0));
  v.settle();
  EXPECT_EQ(st()->edit_mode, EditMode::Ball);
  EXPECT_EQ(st()->ball_size, 0.04f);
  v.editor.select(BodyKey::tile(0));
  v.settle();
  EXPECT_EQ(st()->edit_mode, EditMode::Domino);
  EXPECT_NEAR(st()->direction, 0.7f, 1e-5f);
  EXPECT_EQ(st()->ball_size, 0.03f);  // back to the scene's size for new balls
  EXPECT_EQ(v.colour_of(BodyKey::ball(0)), std::nullopt);
  // Ball: edit mode, ball size, has-selection, trigger; tile: edit mode, direction, ball size, has-selection,
  // trigger.
  EXPECT_EQ(kinds, (std::vector<int>{2, 7, 3, 9, 2, 1, 7, 3, 9}));
}

// Two straight tracks along x at z = 0.1 and z = -0.1, a free tile at the origin and a ball beside it.
SceneLayout two_track_scene() {
  SceneLayout scene = SceneLayout::create();
  scene.tiles = {DominoTile{{0.0f, 0.0f}, 0.0f, 0.0f}};
  scene.balls = {DominoBall{{0.05f, 0.0f}, 0.0f, 0.025f}};
  for (const float z : {0.1f, -0.1f}) {
    CurveTrackData t;
    t.path = {{-0.1f, z}, {0.1f, z}};
    t.line = t.path;
    scene.curve_tracks.push_back(t);
  }
  return scene;
}

TEST(SceneLayoutEditorView, LongTapsSelectATrackThenATileOfIt) {
  EditorView v(two_track_scene());
  v.frame();
  auto st = [&] { return v.editor.shared()->state.lock(); };
  const BodyKey track_tile = st()->tracks[0].tiles.at(1).key;

  v.editor.on_tap_picked(0, std::nullopt);  // ground beside the first track's line
  v.settle();
  EXPECT_EQ(st()->selected_track, 0u);
  EXPECT_EQ(st()->edit_mode, EditMode::Track);
  {
    const auto s = st();  // one guard: the state's lock is not reentrant
    EXPECT_EQ(s->track_spacing, s->tracks[0].spacing);
  }

  v.editor.on_tap_picked(0, track_tile);  // then one of its tiles
  v.settle();
  EXPECT_EQ(st()->selected_track, std::nullopt);
  ASSERT_TRUE(st()->selected.has_value());
  EXPECT_EQ(st()->selected->key, track_tile);
  EXPECT_EQ(v.colour_of(track_tile), kHighlightColor);

  v.editor.on_tap_picked(1, track_tile);  // a tile of the first track near the second's line
  v.settle();
  EXPECT_EQ(st()->selected_track, 1u);
  EXPECT_FALSE(st()->selected.has_value());
  EXPECT_EQ(v.colour_of(track_tile), std::nullopt);

  v.editor.on_tap_picked(std::nullopt, std::nullopt);  // far from everything
  v.settle();
  EXPECT_EQ(st()->selected_track, std::nullopt);
  EXPECT_FALSE(st()->selected.has_value());
  EXPECT_TRUE(st()->selection.empty());
}

TEST(SceneLayoutEditorView, BoxSelectionTakesTheModesItemsOrOneWholeTrack) {
  EditorView v(two_track_scene());
  v.frame();
  auto st = [&] { return v.editor.shared()->state.lock(); };
  v.editor.set_box_select_mode(true);

  v.editor.set_edit_mode(EditMode::Ball);
  v.box_drag({-0.15f, 0.0f, -0.05f}, {0.15f, 0.0f, 0.05f});
  v.settle();
  EXPECT_EQ(st()->selection, std::vector<BodyKey>{BodyKey::ball(0)});
  EXPECT_EQ(v.colour_of(BodyKey::ball(0)), kHighlightColor);
  EXPECT_EQ(v.colour_of(BodyKey::tile(0)), std::nullopt);

  v.editor.set_edit_mode(EditMode::Domino);
  v.box_drag({-0.15f, 0.0f, 0.03f}, {0.15f, 0.0f, 0.15f});  // all of the first track
  v.settle();
  EXPECT_EQ(st()->selected_track, 0u);
  EXPECT_EQ(st()->edit_mode, EditMode::Track);
  EXPECT_TRUE(st()->selection.empty());
  EXPECT_EQ(v.colour_of(BodyKey::ball(0)), std::nullopt);  // the new box cleared the old one

  v.editor.set_edit_mode(EditMode::Domino);
  v.box_drag({-0.15f, 0.0f, -0.15f}, {0.15f, 0.0f, 0.15f});  // both tracks: their tiles, one by one
  v.settle();
  EXPECT_EQ(st()->selected_track, std::nullopt);
  BodyKey second_track_tile;
  {
    const auto s = st();
    EXPECT_EQ(s->selection.size(), s->tracks[0].tiles.size() + s->tracks[1].tiles.size() + 1);
    second_track_tile = s->tracks[1].tiles.at(0).key;
  }
  EXPECT_EQ(v.colour_of(second_track_tile), kHighlightColor);

  // Turning the mode off mid-drag ends the drag without a selection.
  const glm::vec2 a = v.screen_of({0.0f, 0.0f, 0.0f});
  v.gesture(kgui::gesture::RawDragStart{{{{a.x, a.y}, 0}}});
  EXPECT_TRUE(v.editor.box_select_state().dragging);
  v.editor.set_box_select_mode(false);
  EXPECT_FALSE(v.editor.box_select_state().dragging);
}

TEST(SceneLayoutEditorView, ADrawnCurveClearsTheSelectionAndBecomesATrack) {
  EditorView v;
  v.frame();
  auto st = [&] { return v.editor.shared()->state.lock(); };
  v.editor.select(BodyKey::tile(0));
  v.settle();
  st()->scene.next_id = 4294967295u;  // a saturated counter hands out its last id again
  v.editor.set_edit_mode(EditMode::Track);

  v.drag_through({v.screen_of({0.1f, 0, 0.05f})});  // a press and release without movement
  v.settle();
  EXPECT_TRUE(st()->tracks.empty());
  EXPECT_EQ(v.history(), 0u);

  std::vector<glm::vec2> along_x;
  for (int i = 0; i <= 8; ++i) along_x.push_back(v.screen_of({-0.1f + 0.025f * float(i), 0, 0.05f}));
  v.drag_through(along_x);
  EXPECT_FALSE(v.editor.draw_state().dragging);
  v.settle();
  ASSERT_EQ(st()->tracks.size(), 1u);
  const TrackEdit track = st()->tracks[0];
  EXPECT_EQ(track.id, 4294967295u);
  EXPECT_EQ(st()->scene.next_id, 4294967295u);
  ASSERT_GE(track.tiles.size(), 4u);
  for (const TrackTileEntry& t : track.tiles) EXPECT_NEAR(t.tile.direction, 4.712389f, 0.1f);
  EXPECT_EQ(v.bodies(), 1 + track.tiles.size());
  ASSERT_EQ(v.history(), 1u);
  EXPECT_TRUE(std::holds_alternative<EditEntry::AddTrack>(st()->history.at(0).value));
  EXPECT_FALSE(st()->selected.has_value());
  EXPECT_EQ(v.colour_of(BodyKey::tile(0)), std::nullopt);
  EXPECT_TRUE(st()->modified);

  v.editor.undo();
  v.settle();
  EXPECT_TRUE(st()->tracks.empty());
  EXPECT_EQ(v.bodies(), 1u);
}

TEST(SceneLayoutEditorView, RelayingKeepsTheTracksIdRemovedAndManualTiles) {
  EditorView v(two_track_scene());
  v.frame();
  auto st = [&] { return v.editor.shared()->state.lock(); };
  const DominoTile by_hand{{0.5f, 0.5f}, 1.0f, 0.0f};
  TrackEdit before;
  {
    auto s = st();
    s->tracks[0].removed = {1};
    s->tracks[0].manual = {{2, by_hand}};
    before = s->tracks[0];
  }
  const std::size_t bodies_before = v.bodies();
  v.editor.select_track(0);
  st()->track_spacing = 0.02f;  // as the panel's slider leaves it (below the least a player can set)
  v.editor.relay_selected_track();
  v.settle();

  const TrackEdit after = st()->tracks[0];
  EXPECT_EQ(after.id, before.id);
  EXPECT_EQ(after.removed, before.removed);
  EXPECT_GT(after.tiles.size(), before.tiles.size());  // denser
  for (const TrackTileEntry& t : after.tiles) {
    EXPECT_NE(t.index, 1u);
    if (t.index == 2) {
      EXPECT_EQ(t.tile, by_hand);
    }
  }
  EXPECT_EQ(v.bodies(), bodies_before - before.tiles.size() + after.tiles.size());
  ASSERT_EQ(v.history(), 1u);
  const auto* replace = std::get_if<EditEntry::ReplaceTrack>(&st()->history.at(0).value);
  ASSERT_NE(replace, nullptr);
  EXPECT_EQ(replace->old_track, before);
  EXPECT_EQ(replace->new_track, after);
  EXPECT_EQ(replace->index, 0u);

  // A relay whose track is gone by the time it ends stores nothing and leaves no orphan bodies.
  LayRequest gone;
  gone.plan = **plan_track(std::vector<glm::vec2>{{0, 0.3f}, {0.1f, 0.3f}}, 0.04f, 0.0f);
  gone.spacing = 0.04f;
  gone.replace_id = 999;
  klib::AppRuntime::block_on(lay_track_tiles_task(v.jobs_context(), std::move(gone)));
  v.settle();
  EXPECT_EQ(v.bodies(), bodies_before - before.tiles.size() + after.tiles.size());
  EXPECT_EQ(v.history(), 1u);
  EXPECT_EQ(st()->tracks.size(), 2u);
}

TEST(SceneLayoutEditorView, DraggingATrackMovesItsBodiesAndRecordsAndUndoesOneMove) {
  EditorView v(two_track_scene());
  v.frame();
  auto st = [&] { return v.editor.shared()->state.lock(); };
  const RenderManager& render = v.editor.game()->renderer->render_manager();
  const TrackEdit before = st()->tracks[0];
  auto pick_at = [&](glm::vec3 world) {
    const glm::vec2 at = v.screen_of(world);
    std::optional<GroupDragStart> found;
    klib::AppRuntime::block_on(drag_start_pick_task(v.jobs_context(), render.screen_ray(at), *ground_point(render, at),
                                                    [&](GroupDragStart s) { found = std::move(s); }));
    return std::pair{at, found};
  };
  // A free tile or a ball draws; a track's tile moves the track.
  EXPECT_FALSE(pick_at({0.0f, 0.03f, 0.0f}).second.has_value());
  EXPECT_FALSE(pick_at({0.05f, 0.025f, 0.0f}).second.has_value());
  const glm::vec2 tile_pos = before.tiles.at(2).tile.pos_xz;
  auto [at, found] = pick_at({tile_pos.x, 0.03f, tile_pos.y});
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->track_index, 0u);
  ASSERT_EQ(found->ids.size(), before.tiles.size());

  v.editor.set_edit_mode(EditMode::Track);
  v.editor.drag_start(at);
  v.editor.begin_group_drag(*found);
  ASSERT_TRUE(v.editor.group_drag_state().dragging);
  EXPECT_TRUE(v.editor.draw_state().points.empty());
  EXPECT_EQ(st()->selected_track, 0u);
  const glm::vec2 start = v.editor.group_drag_state().start_ground;
  v.editor.drag_move(v.screen_of({start.x + 0.015f, 0, start.y + 0.02f}));
  v.editor.drag_move(v.screen_of({start.x + 0.03f, 0, start.y + 0.04f}));
  const glm::vec2 offset = v.editor.group_drag_state().last_ground - start;
  v.editor.drag_end();
  v.settle();

  ASSERT_EQ(v.history(), 1u);
  const auto move = std::get<EditEntry::MoveGroup>(st()->history.at(0).value);
  EXPECT_EQ(move.offset, offset);
  auto expect_track_at = [&](glm::vec2 by, const char* when) {
    const TrackEdit now = st()->tracks[0];
    ASSERT_EQ(now.tiles.size(), before.tiles.size());
    for (std::size_t i = 0; i < now.tiles.size(); ++i) {
      EXPECT_NEAR(glm::distance(now.tiles[i].tile.pos_xz, before.tiles[i].tile.pos_xz + by), 0.0f, 1e-5f) << when;
      const auto item = v.world()->world().item_state(now.tiles[i].key);
      ASSERT_TRUE(item.has_value()) << when;
      EXPECT_NEAR(glm::distance(std::get<DominoTile>(*item).pos_xz, before.tiles[i].tile.pos_xz + by), 0.0f, 1e-4f)
          << when << " body " << i;
    }
    EXPECT_NEAR(glm::distance(now.path.front(), before.path.front() + by), 0.0f, 1e-5f) << when;
    EXPECT_NEAR(glm::distance(now.line.back(), before.line.back() + by), 0.0f, 1e-5f) << when;
  };
  expect_track_at(offset, "after the drag");
  v.editor.undo();
  v.settle();
  expect_track_at({0, 0}, "after undo");
  v.editor.redo();
  v.settle();
  expect_track_at(offset, "after redo");

  // There and back again: nothing recorded.
  auto [at_moved, found_moved] = pick_at({tile_pos.x + offset.x, 0.03f, tile_pos.y + offset.y});
  ASSERT_TRUE(found_moved.has_value());
  v.editor.drag_start(at_moved);
  v.editor.begin_group_drag(*found_moved);
  ASSERT_TRUE(v.editor.group_drag_state().dragging);
  const glm::vec2 again = v.editor.group_drag_state().start_ground;
  v.editor.drag_move(v.screen_of({again.x + 0.02f, 0, again.y}));
  v.editor.drag_move(v.screen_of({again.x, 0, again.y}));
  v.editor.drag_end();
  v.settle();
  EXPECT_EQ(v.history(), 1u);
}

// Seen from straight above, without the grid: the selected track's line turns orange and wider, and the
// marked tile carries its triangle in the trigger colour.
TEST(SceneLayoutEditorView, TheSelectedTracksLineIsOrangeAndWiderAndAMarkedTileShowsItsTriangle) {
  SceneLayout scene = two_track_scene();
  scene.camera = {{0.0f, 0.4f, 0.0f}, 0.0f, 1.5207964f};
  scene.triggers = {TriggerMark{TriggerTarget{TriggerTarget::Tile{0}}, true}};
  EditorView v(scene);
  v.editor.shared()->state.lock()->show_grid = false;
  v.frame();
  v.settle();     // the first layout's overlay refresh is a queued job
  glm::vec2 gap;  // open ground on the first track's line, between two of its tiles
  {
    const auto st = v.editor.shared()->state.lock();
    gap = (st->tracks[0].tiles.at(1).tile.pos_xz + st->tracks[0].tiles.at(2).tile.pos_xz) / 2.0f;
  }
  const glm::vec2 centre = v.screen_of({gap.x, 0.0f, gap.y});
  const glm::vec2 above = v.screen_of({gap.x, 0.0f, gap.y - 0.03f});
  const glm::vec2 below = v.screen_of({gap.x, 0.0f, gap.y + 0.03f});
  for (const glm::vec2 p : {above, below}) ASSERT_TRUE(p.y > 0 && p.y < EditorView::kHeight) << p.y;
  const auto ground = v.window.pixel(uint32_t(centre.x), uint32_t(above.y));
  // The line's pixels across it: those that differ from the open ground.
  auto line_width = [&] {
    int n = 0;
    for (uint32_t y = uint32_t(std::min(above.y, below.y)); y <= uint32_t(std::max(above.y, below.y)); ++y) {
      if (colour_distance(v.window.pixel(uint32_t(centre.x), y), ground) > 60) ++n;
    }
    return n;
  };
  const int plain_width = line_width();
  const auto plain = v.window.pixel(uint32_t(centre.x), uint32_t(centre.y));
  EXPECT_GT(plain_width, 0) << v.window.save_test_frame();
  EXPECT_GT(int(plain[2]), int(plain[0]) + 60);  // blue

  // The marked tile at the origin: its triangle lies over its top.
  const glm::vec2 mark = v.screen_of({0.0f, 0.06f, 0.0f});
  EXPECT_TRUE(kgpu::testing::near(v.window.pixel(uint32_t(mark.x), uint32_t(mark.y)), {217, 77, 255, 255}));

  v.editor.select_track(0);
  klib::AppRuntime::block_on(refresh_overlays_task(v.editor.game()->renderer->render_manager(),
                                                   v.editor.game()->game.world(), v.editor.shared()));
  v.settle();
  const auto lit = v.window.pixel(uint32_t(centre.x), uint32_t(centre.y));
  EXPECT_GT(int(lit[0]) - int(lit[2]), 80) << v.window.save_test_frame();  // orange
  EXPECT_GT(int(lit[1]), int(lit[2]));
  EXPECT_GT(line_width(), plain_width);
}

float direction_of(EditorView& v, BodyKey key) {
  const auto item = v.world()->world().item_state(key);
  return item ? std::get<DominoTile>(*item).direction : -100.0f;
}

// A Direction drag over a multi-selection of a free tile, a ball and a track's tile: live moves record
// nothing, the release records every key; only the tiles turn, and the track keeps its turned tile through a
// relay.
TEST(SceneLayoutEditorView, ADirectionCommitTurnsTheSelectedTilesAndATrackKeepsItsTurnedTile) {
  EditorView v(two_track_scene());
  v.frame();
  auto st = [&] { return v.editor.shared()->state.lock(); };
  BodyKey track_tile;
  uint64_t sample = 0;
  {
    auto s = st();
    track_tile = s->tracks[0].tiles.at(1).key;
    sample = s->tracks[0].tiles.at(1).index;
    s->selection = {BodyKey::tile(0), BodyKey::ball(0), track_tile};
  }
  auto ball_at = [&] { return std::get<DominoBall>(*v.world()->world().item_state(BodyKey::ball(0))).pos_xz; };
  const glm::vec2 ball = ball_at();

  v.editor.set_direction(0.8f);
  v.settle();
  EXPECT_NEAR(direction_of(v, BodyKey::tile(0)), 0.8f, 1e-4f);
  EXPECT_EQ(v.history(), 0u);
  v.editor.commit_direction(0.8f, 0.80005f);  // within 1e-4: nothing
  v.editor.commit_direction(1.2f, 0.0f);
  v.settle();
  ASSERT_EQ(v.history(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto e = std::get<EditEntry::SetDirection>(st()->history.at(i).value);
    EXPECT_EQ(e.key, st()->selection.at(i));
    EXPECT_EQ(e.old_value, 0.0f);
    EXPECT_EQ(e.new_value, 1.2f);
  }
  EXPECT_NEAR(direction_of(v, BodyKey::tile(0)), 1.2f, 1e-4f);
  EXPECT_NEAR(direction_of(v, track_tile), 1.2f, 1e-4f);
  EXPECT_LT(glm::distance(ball_at(), ball), 1e-5f);
  ASSERT_TRUE(st()->tracks[0].manual.contains(sample));
  EXPECT_NEAR(st()->tracks[0].manual.at(sample).direction, 1.2f, 1e-4f);

  v.editor.select_track(0);
  v.editor.relay_selected_track();
  v.settle();
  const TrackEdit relaid = st()->tracks[0];
  const auto entry = std::ranges::find(relaid.tiles, sample, &TrackTileEntry::index);
  ASSERT_NE(entry, relaid.tiles.end());
  EXPECT_NEAR(direction_of(v, entry->key), 1.2f, 1e-4f);
}

TEST(SceneLayoutEditorView, DeletingItemsTracksAndNothing) {
  EditorView v(two_track_scene());
  v.frame();
  auto st = [&] { return v.editor.shared()->state.lock(); };
  const std::size_t all = v.bodies();

  v.editor.delete_selected();  // nothing selected
  v.settle();
  EXPECT_FALSE(st()->modified);
  EXPECT_EQ(v.bodies(), all);

  // A free tile and two tiles of the first track, selected together: three entries, three undos.
  BodyKey gone_tile;
  uint64_t gone_sample = 0;
  {
    auto s = st();
    gone_tile = s->tracks[0].tiles.at(1).key;
    gone_sample = s->tracks[0].tiles.at(1).index;
    s->selection = {BodyKey::tile(0), gone_tile, s->tracks[0].tiles.at(2).key};
  }
  EXPECT_EQ(v.press(kgui::KeyCode::Delete, 0).code,
            kgui::WidgetEventCode::Proceed);  // passed on, as the other editing keys
  v.settle();
  EXPECT_EQ(v.bodies(), all - 3);
  ASSERT_EQ(v.history(), 3u);
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_TRUE(std::holds_alternative<EditEntry::RemoveItem>(st()->history.at(i).value));
  EXPECT_TRUE(st()->selection.empty());
  EXPECT_TRUE(st()->tracks[0].removed.contains(gone_sample));
  for (int i = 0; i < 3; ++i) v.editor.undo();
  v.settle();
  EXPECT_EQ(v.bodies(), all);
  for (int i = 0; i < 3; ++i) v.editor.redo();
  v.settle();
  EXPECT_EQ(v.bodies(), all - 3);

  // The deleted sample stays empty when the track is laid again.
  v.editor.select_track(0);
  v.editor.relay_selected_track();
  v.settle();
  EXPECT_FALSE(
      std::ranges::any_of(st()->tracks[0].tiles, [&](const TrackTileEntry& t) { return t.index == gone_sample; }));

  // The selected single item.
  v.editor.select(BodyKey::ball(0));
  v.settle();
  v.editor.delete_selected();
  v.settle();
  EXPECT_FALSE(v.world()->world().item_state(BodyKey::ball(0)).has_value());
  EXPECT_FALSE(st()->selected.has_value());
  auto last_entry = [&] {
    const auto s = st();
    return s->history.at(s->history.size() - 1);
  };
  EXPECT_TRUE(std::holds_alternative<EditEntry::RemoveItem>(last_entry().value));

  // A track: one RemoveTrack, and undo puts it back at its index.
  const TrackEdit first = st()->tracks[0];
  const std::size_t before = v.bodies();
  v.editor.select_track(0);
  v.editor.delete_selected();
  v.settle();
  ASSERT_EQ(st()->tracks.size(), 1u);
  EXPECT_EQ(v.bodies(), before - first.tiles.size());
  const auto removed = std::get<EditEntry::RemoveTrack>(last_entry().value);
  EXPECT_EQ(removed.index, 0u);
  EXPECT_EQ(removed.track, first);
  v.editor.undo();
  v.settle();
  ASSERT_EQ(st()->tracks.size(), 2u);
  EXPECT_EQ(st()->tracks[0], first);
  EXPECT_EQ(v.bodies(), before);
}

// Saves into a preferences database of its own in a temporary folder.
struct SavedScenes {
  SavedScenes() {
    auto made = kdb::testing::run(kdb::DB::create(kdb::testing::quiet_options(), dir.file("prefs.kd"), fs));
    EXPECT_TRUE(made) << made.error().message();
    db = std::move(*made);
  }
  // A failed save's transaction is dropped and aborts on a worker: it must be done before the files go.
  ~SavedScenes() {
    EXPECT_TRUE(kdb::testing::aborted(*db));
    db.reset();
  }
  SceneStore store() const {
    return SceneStore{.open = [db = db] { return AppData::open_in(db); }};
  }
  SceneRows rows() {
    auto data = kdb::testing::run(AppData::open_in(db));
    EXPECT_TRUE(data);
    auto all = kdb::testing::run(data->all_scenes());
    EXPECT_TRUE(all);
    return std::move(*all);
  }

  kdb::testing::TempDir dir;
  kdb::testing::FaultFileSystem fs;
  std::shared_ptr<kdb::DB> db;
};

TEST(SceneLayoutEditorView, AFirstSaveAppendsItsRowTheNextReplacesItAndACopyLeavesItsSourceAlone) {
  SavedScenes saved;
  uint64_t row = 0;
  {
    EditorView v;
    v.editor.set_scene_store(saved.store());
    v.frame();
    v.editor.place_at(v.screen_of({0.1f, 0.0f, 0.0f}));
    v.editor.save();  // queued behind the placement: the read-back sees the new tile
    v.settle();
    {
      const auto st = v.editor.shared()->state.lock();
      ASSERT_TRUE(st->row_id.has_value());
      row = *st->row_id;
      EXPECT_FALSE(st->modified);
      EXPECT_GT(st->scene.modified_at, 0u);
    }
    EXPECT_EQ(v.toasts.texts(), std::vector<std::string>{"#295"});
    SceneRows rows = saved.rows();
    ASSERT_EQ(rows.scenes.size(), 1u);
    EXPECT_EQ(rows.scenes[0].scene.tiles.size(), 2u);

    v.editor.place_at(v.screen_of({-0.1f, 0.0f, 0.0f}));
    v.editor.save();
    v.editor.save();  // a second save waits for the first and writes the same row
    v.settle();
    rows = saved.rows();
    ASSERT_EQ(rows.scenes.size(), 1u);
    EXPECT_EQ(rows.scenes[0].row_id, row);
    EXPECT_EQ(rows.scenes[0].scene.tiles.size(), 3u);
  }
  // A copy of that scene (no row yet) gets a row of its own.
  const SceneLayout source = saved.rows().scenes.at(0).scene;
  EditorView copy(source);
  copy.editor.set_scene_store(saved.store());
  copy.frame();
  copy.editor.place_at(copy.screen_of({0.0f, 0.0f, 0.1f}));
  copy.editor.save();
  copy.settle();
  const SceneRows rows = saved.rows();
  ASSERT_EQ(rows.scenes.size(), 2u);
  EXPECT_EQ(rows.scenes[0].scene, source);
  EXPECT_EQ(rows.scenes[1].scene.tiles.size(), 4u);
}

TEST(SceneLayoutEditorView, AFailedSaveKeepsTheSceneModifiedWithoutARow) {
  SavedScenes saved;
  EditorView v;
  v.editor.set_scene_store(saved.store());
  v.frame();
  v.editor.place_at(v.screen_of({0.1f, 0.0f, 0.0f}));
  v.settle();
  saved.fs.faults.sync_data_fail = 1000;
  saved.fs.faults.sync_map_fail = 1000;
  v.editor.save();
  v.settle();
  EXPECT_TRUE(v.editor.shared()->state.lock()->modified);
  EXPECT_FALSE(v.editor.shared()->state.lock()->row_id.has_value());
  EXPECT_TRUE(v.toasts.texts().empty());  // no "Scene is saved"
  saved.fs.faults.sync_data_fail = 0;
  saved.fs.faults.sync_map_fail = 0;
}

TEST(SceneLayoutEditorView, AnUndoneTrackTileDeletionIsSavedAsTheTracksTileAgain) {
  SavedScenes saved;
  SceneLayout opened;
  std::size_t track_tiles = 0;
  {
    EditorView v(two_track_scene());
    v.editor.set_scene_store(saved.store());
    v.frame();
    auto st = [&] { return v.editor.shared()->state.lock(); };
    BodyKey key;
    uint64_t sample = 0;
    TrackEdit before;
    {
      auto s = st();
      const TrackTileEntry& e = s->tracks[0].tiles.at(1);
      key = e.key;
      sample = e.index;
      s->tracks[0].manual = {{sample, e.tile}};  // a turned tile: its pose must come back too
      before = s->tracks[0];
    }
    track_tiles = before.tiles.size();
    v.editor.select(key);
    v.settle();
    v.editor.delete_selected();
    v.settle();
    EXPECT_TRUE(st()->tracks[0].removed.contains(sample));
    v.editor.undo();
    v.editor.redo();  // forgets it again
    v.settle();
    EXPECT_TRUE(st()->tracks[0].removed.contains(sample));
    v.editor.undo();
    v.settle();
    EXPECT_EQ(st()->tracks[0], before);

    v.editor.save();
    v.settle();
    const SceneRows rows = saved.rows();
    ASSERT_EQ(rows.scenes.size(), 1u);
    opened = rows.scenes[0].scene;
  }
  EXPECT_EQ(opened.tiles.size(), 1u);  // the free tile alone: the track tile is not written as a free one
  ASSERT_EQ(opened.curve_tracks.size(), 2u);
  EXPECT_TRUE(opened.curve_tracks[0].removed.empty());
  ASSERT_EQ(opened.curve_tracks[0].manual.size(), 1u);

  EditorView reopened(opened);
  reopened.frame();
  EXPECT_EQ(reopened.editor.shared()->state.lock()->tracks[0].tiles.size(), track_tiles);
}

// The panel's new spacing and angle reach the selected track by its relay, one edit: undoing it brings back
// the track's own values with its tiles, in its record, the panel and what is saved and played; redo the new
// ones.
TEST(SceneLayoutEditorView, UndoingARelayBringsBackTheTracksSpacingAndAngle) {
  SavedScenes saved;
  EditorView v(two_track_scene());
  v.editor.set_scene_store(saved.store());
  v.frame();
  auto st = [&] { return v.editor.shared()->state.lock(); };
  std::optional<float> shown_spacing, shown_angle;
  auto listener = v.editor.shared()->pannel_events.add_listener([&](const PannelEvent& e) {
    if (const auto* p = std::get_if<PannelEvent::TrackSpacing>(&e.value)) shown_spacing = p->value;
    if (const auto* p = std::get_if<PannelEvent::TrackAngle>(&e.value)) shown_angle = p->value;
  });
  const TrackEdit before = st()->tracks[0];
  const std::size_t bodies = v.bodies();
  constexpr float kSpacing = 0.1f, kAngle = 0.5f;

  v.editor.select_track(0);
  v.editor.set_track_density(kSpacing);  // the sliders' moves
  v.editor.set_track_angle(kAngle);
  v.editor.relay_selected_track();  // a release
  v.settle();
  {
    const auto s = st();
    EXPECT_EQ(s->tracks[0].spacing, kSpacing);
    EXPECT_EQ(s->tracks[0].angle_offset, kAngle);
    EXPECT_LT(s->tracks[0].tiles.size(), before.tiles.size());
  }

  v.editor.undo();
  v.settle();
  {
    const auto s = st();
    EXPECT_EQ(s->tracks[0], before);
    EXPECT_EQ(s->track_spacing, before.spacing);
    EXPECT_EQ(s->track_angle, before.angle_offset);
  }
  EXPECT_EQ(shown_spacing, before.spacing);
  EXPECT_EQ(shown_angle, before.angle_offset);
  EXPECT_EQ(v.bodies(), bodies);
  v.editor.save();
  v.settle();
  const SceneLayout stored = saved.rows().scenes.at(0).scene;
  EXPECT_EQ(stored.curve_tracks.at(0).spacing, before.spacing);
  EXPECT_EQ(stored.curve_tracks.at(0).angle_offset, before.angle_offset);
  const GameResult<SceneLayout> played = scene_to_play(stored);
  ASSERT_TRUE(played);
  EXPECT_EQ(played->tiles.size(), bodies - stored.balls.size());

  v.editor.redo();
  v.settle();
  {
    const auto s = st();
    EXPECT_EQ(s->tracks[0].spacing, kSpacing);
    EXPECT_EQ(s->track_spacing, kSpacing);
    EXPECT_EQ(s->track_angle, kAngle);
  }
  EXPECT_EQ(shown_spacing, kSpacing);
  EXPECT_EQ(shown_angle, kAngle);
}

TEST(SceneLayoutEditorView, ARefusedRelayLeavesTheTrackAndShowsItsOwnSpacingAgain) {
  // 400 m of track: laid 0.5 apart it has 800 tiles, at the closest spacing more than a track may have.
  SceneLayout scene = SceneLayout::create();
  CurveTrackData long_track;
  long_track.path = {{-200.0f, 0.0f}, {200.0f, 0.0f}};
  long_track.line = long_track.path;
  long_track.spacing = 0.5f;
  scene.curve_tracks.push_back(long_track);
  EditorView v(std::move(scene));
  v.frame();
  auto st = [&] { return v.editor.shared()->state.lock(); };
  std::optional<float> shown_spacing;
  auto listener = v.editor.shared()->pannel_events.add_listener([&](const PannelEvent& e) {
    if (const auto* p = std::get_if<PannelEvent::TrackSpacing>(&e.value)) shown_spacing = p->value;
  });
  const TrackEdit before = st()->tracks.at(0);

  v.editor.select_track(0);
  v.editor.set_track_density(kTrackDensityRange.min);
  v.editor.relay_selected_track();
  v.settle();
  {
    const auto s = st();
    EXPECT_EQ(s->tracks.at(0), before);
    EXPECT_EQ(s->track_spacing, before.spacing);
  }
  EXPECT_EQ(shown_spacing, before.spacing);
}

TEST(SceneLayoutEditorView, RelayingAStoredFormTrackDropsItsMarksAndUndoBringsThemBack) {
  SceneLayout scene = SceneLayout::create();
  scene.tiles = {DominoTile{{0.0f, 0.0f}, 0.0f, 0.0f}, DominoTile{{-0.1f, 0.1f}, 0.0f, 0.0f},
                 DominoTile{{0.0f, 0.1f}, 0.0f, 0.0f}, DominoTile{{0.1f, 0.1f}, 0.0f, 0.0f}};
  CurveTrackData stored;
  stored.id = 3;
  stored.path = {{-0.1f, 0.1f}, {0.1f, 0.1f}};
  stored.line = stored.path;
  stored.tile_indices = {1, 2, 3};
  scene.curve_tracks = {stored};
  const TriggerMark on_free{TriggerTarget{TriggerTarget::Tile{0}}, true};
  const TriggerMark on_track{TriggerTarget{TriggerTarget::TrackTile{3, 2}}, true};
  scene.triggers = {on_free, on_track};

  EditorView v(scene);
  v.frame();
  auto st = [&] { return v.editor.shared()->state.lock(); };
  ASSERT_TRUE(st()->tracks[0].legacy);
  v.editor.select_track(0);
  v.editor.relay_selected_track();
  v.settle();
  {
    const auto s = st();
    EXPECT_FALSE(s->tracks[0].legacy);
    EXPECT_EQ(s->scene.triggers, std::vector<TriggerMark>{on_free});  // sample 2 is another tile now
    const auto* replace = std::get_if<EditEntry::ReplaceTrack>(&s->history.at(s->history.size() - 1).value);
    ASSERT_NE(replace, nullptr);
    EXPECT_EQ(replace->dropped_marks, std::vector<TriggerMark>{on_track});
  }
  v.editor.undo();
  v.settle();
  {
    const auto s = st();  // one guard: the state's lock is not reentrant
    EXPECT_TRUE(s->tracks[0].legacy);
    EXPECT_NE(std::ranges::find(s->scene.triggers, on_track), s->scene.triggers.end());
  }
  v.editor.redo();
  v.settle();
  EXPECT_EQ(st()->scene.triggers, std::vector<TriggerMark>{on_free});
}

// The dialogs on the window's top layer, once the editor's posts have been delivered, the newest last.
std::vector<kgui::Dialog*> shown_dialogs(EditorView& v) {
  v.window.tree.deliver();
  std::vector<kgui::Dialog*> out;
  if (kgui::ViewRoot* vr = v.window.tree.view_root()) {
    for (auto& item : vr->top_layer.rows.items) {
      if (auto* d = item->as_any().downcast<kgui::Dialog>()) out.push_back(d);
    }
  }
  return out;
}

TEST(SceneLayoutEditorView, LeavingAsksWithChangesAndGoesHomeOnlyOnceDiscardedOrStored) {
  SavedScenes saved;
  EditorView v(std::nullopt, kgui::testing::TreeRoot::ViewRoot);
  v.editor.set_scene_store(saved.store());
  int home = 0;
  v.editor.set_go_home([&] { ++home; });
  {  // the editor stands under the window's root, as the page holding it would put it
    kgui::CellLock lock(v.editor.ui_node().cell());
    v.editor.ui_node().cell().set_parent(v.window.tree.root().node.v);
  }
  v.window.tree.ctx().meta.provide(kgui::UiAnimations{.enabled = false});  // a closed dialog goes at once
  v.window.tree.status_pass();
  v.frame();

  v.editor.leave();  // nothing changed: home at once
  ASSERT_TRUE(klib::testing::eventually([&] {
    v.window.tree.deliver();
    return home == 1;
  }));
  EXPECT_TRUE(shown_dialogs(v).empty());

  v.editor.place_at(v.screen_of({0.1f, 0.0f, 0.0f}));
  v.settle();
  // Leaves, answers the new prompt with its button `answer` (0 Cancel, 1 Discard, 2 Save) and waits for the
  // editor's jobs. (A closed dialog leaves the layer after its closing animation, on timers this window
  // does not run.)
  std::vector<kgui::Dialog*> answered;
  auto leave_answering = [&](std::size_t answer) {
    v.editor.leave();
    kgui::Dialog* dialog = nullptr;
    ASSERT_TRUE(klib::testing::eventually([&] {
      for (kgui::Dialog* d : shown_dialogs(v)) {
        if (std::ranges::find(answered, d) == answered.end()) dialog = d;
      }
      return dialog != nullptr;
    }));
    answered.push_back(dialog);
    v.window.tree.status_pass();  // attaches the dialog: it is shown only from then on
    v.frame();
    std::vector<uint32_t> texts;
    for (kgui::TextRaw* t : kgui::testing::widgets_of_type<kgui::TextRaw>(*dialog)) {
      if (const auto* str = std::get_if<kgui::UiStr>(&t->props.text)) {
        if (const auto* lc = std::get_if<kgui::LcText>(&str->v)) texts.push_back(lc->key);
      }
    }
    EXPECT_NE(std::ranges::find(texts, kChangesNotSavedText), texts.end());
    EXPECT_NE(std::ranges::find(texts, kSaveBeforeLeavingText), texts.end());
    const auto buttons = kgui::testing::widgets_of_type<kgui::ButtonRaw<kgui::ButtonOnClick>>(*dialog);
    ASSERT_EQ(buttons.size(), 3u);
    buttons[answer]->props.on_click();
    v.window.tree.deliver();
    v.settle();
  };

  leave_answering(0);  // Cancel stays
  EXPECT_EQ(home, 1);
  EXPECT_TRUE(v.editor.shared()->state.lock()->modified);

  SavedScenes failing;
  failing.fs.faults.sync_data_fail = 1000;
  failing.fs.faults.sync_map_fail = 1000;
  v.editor.set_scene_store(failing.store());
  leave_answering(2);  // a save that fails stays, still modified
  // The leave task queues the save only once it sees the answer, so the editor's jobs may look idle before
  // the save has run: wait for the failure's report (through the window) before the faults are cleared, or
  // the save could still be opening the store. It is the only toast (no "Scene is saved" beside it).
  ASSERT_TRUE(klib::testing::eventually([&] {
    v.window.tree.deliver();
    return !v.toasts.texts().empty();
  }));
  failing.fs.faults.sync_data_fail = 0;
  failing.fs.faults.sync_map_fail = 0;
  EXPECT_EQ(home, 1);
  EXPECT_TRUE(v.editor.shared()->state.lock()->modified);
  EXPECT_EQ(v.toasts.texts().size(), 1u);
  EXPECT_EQ(std::ranges::count(v.toasts.texts(), std::string("#295")), 0);
  v.editor.set_scene_store(saved.store());

  leave_answering(1);  // Discard goes home and writes nothing
  ASSERT_TRUE(klib::testing::eventually([&] {
    v.window.tree.deliver();
    return home == 2;
  }));
  EXPECT_TRUE(saved.rows().scenes.empty());

  leave_answering(2);  // Save: stored, then home
  ASSERT_TRUE(klib::testing::eventually([&] {
    v.window.tree.deliver();
    return home == 3;
  }));
  EXPECT_FALSE(v.editor.shared()->state.lock()->modified);
  ASSERT_EQ(saved.rows().scenes.size(), 1u);
  EXPECT_EQ(saved.rows().scenes[0].scene.tiles.size(), 2u);
}

// ---- The editing model: random edits, saved and opened again, give the same world and marks.

struct WorldEntry {
  BodyKey key;
  ItemState item;
};

std::vector<WorldEntry> world_items(EditorView& v) {
  std::vector<WorldEntry> out;
  auto system = v.world();
  const GameWorld& world = system->world();
  world.for_each_body([&](const BodyView& body) {
    if (auto item = world.item_state(body.key())) out.push_back(WorldEntry{body.key(), std::move(*item)});
  });
  return out;
}

// Whether two items are the same within float tolerance (a direction compared as a heading).
bool same_item(const ItemState& a, const ItemState& b) {
  if (a.index() != b.index()) return false;
  constexpr float kTol = 2e-3f;
  if (const auto* ta = std::get_if<DominoTile>(&a)) {
    const auto& tb = std::get<DominoTile>(b);
    return glm::distance(ta->pos_xz, tb.pos_xz) < kTol && std::fabs(ta->height - tb.height) < kTol &&
           std::fabs(std::sin(ta->direction - tb.direction)) < kTol && std::cos(ta->direction - tb.direction) > 0;
  }
  const auto& ba = std::get<DominoBall>(a);
  const auto& bb = std::get<DominoBall>(b);
  return glm::distance(ba.pos_xz, bb.pos_xz) < kTol && std::fabs(ba.height - bb.height) < kTol &&
         std::fabs(ba.radius - bb.radius) < kTol;
}

// Pairs every item of `a` with an item of `b` that is the same; false when one is left over.
::testing::AssertionResult same_items(const std::vector<ItemState>& a, const std::vector<ItemState>& b) {
  if (a.size() != b.size()) return ::testing::AssertionFailure() << a.size() << " items against " << b.size();
  std::vector<bool> used(b.size(), false);
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::size_t j = 0;
    while (j < b.size() && (used[j] || !same_item(a[i], b[j]))) ++j;
    if (j == b.size()) return ::testing::AssertionFailure() << "item " << i << " has no counterpart";
    used[j] = true;
  }
  return ::testing::AssertionSuccess();
}

// The item a mark names in the editor's world, with the mark's values (target cleared); none when it names
// nothing that exists.
std::optional<std::pair<TriggerMark, ItemState>> marked_item(EditorView& v, const TriggerMark& mark) {
  std::optional<BodyKey> key;
  {
    const auto st = v.editor.shared()->state.lock();
    if (const auto* t = std::get_if<TriggerTarget::Tile>(&mark.target.value)) key = BodyKey::tile(t->index);
    if (const auto* b = std::get_if<TriggerTarget::Ball>(&mark.target.value)) key = BodyKey::ball(b->index);
    if (const auto* tt = std::get_if<TriggerTarget::TrackTile>(&mark.target.value)) {
      const auto track = std::ranges::find(st->tracks, tt->track, &TrackEdit::id);
      if (track != st->tracks.end()) {
        const auto e = std::ranges::find(track->tiles, tt->index, &TrackTileEntry::index);
        if (e != track->tiles.end()) key = e->key;
      }
    }
  }
  if (!key) return std::nullopt;
  std::optional<ItemState> item = v.world()->world().item_state(*key);
  if (!item) return std::nullopt;
  TriggerMark values = mark;
  values.target = TriggerTarget{};
  return std::pair{values, *item};
}

std::vector<std::pair<TriggerMark, ItemState>> marked_items(EditorView& v) {
  const std::vector<TriggerMark> marks = v.editor.shared()->state.lock()->scene.triggers;
  std::vector<std::pair<TriggerMark, ItemState>> out;
  for (const TriggerMark& m : marks) {
    if (auto found = marked_item(v, m)) out.push_back(std::move(*found));
  }
  return out;
}

// A track kept in its stored form (tile-list places 1-3) loses none, one or all of its tiles: what was deleted
// stays deleted once saved, in the editor that opens the scene again and in play.
TEST(SceneLayoutEditorView, AStoredFormTracksDeletedTilesStayDeletedAfterASave) {
  SceneLayout scene = SceneLayout::create();
  scene.tiles = {DominoTile{{0.0f, -0.1f}, 0.0f, 0.0f}, DominoTile{{-0.1f, 0.1f}, 0.0f, 0.0f},
                 DominoTile{{0.0f, 0.1f}, 0.0f, 0.0f}, DominoTile{{0.1f, 0.1f}, 0.0f, 0.0f}};
  CurveTrackData stored_form;
  stored_form.path = {{-0.1f, 0.1f}, {0.1f, 0.1f}};
  stored_form.line = stored_form.path;
  stored_form.tile_indices = {1, 2, 3};
  scene.curve_tracks = {stored_form};
  // The tiles left, by their x.
  auto xs = [](std::span<const DominoTile> tiles) {
    std::vector<float> out;
    for (const DominoTile& t : tiles) out.push_back(std::round(t.pos_xz.x * 100.0f) / 100.0f);
    std::ranges::sort(out);
    return out;
  };
  struct Case {
    std::vector<uint32_t> deleted;  // tile-list places
    std::vector<float> left;
  };
  for (const Case& c : {Case{{}, {-0.1f, 0.0f, 0.0f, 0.1f}}, Case{{2}, {-0.1f, 0.0f, 0.1f}}, Case{{1, 2, 3}, {0.0f}}}) {
    SCOPED_TRACE(::testing::Message() << c.deleted.size() << " deleted");
    SavedScenes saved;
    {
      EditorView v(scene);
      v.editor.set_scene_store(saved.store());
      v.frame();
      for (const uint32_t place : c.deleted) {
        v.editor.select(BodyKey::tile(place));
        v.idle();
        v.editor.delete_selected();
        v.idle();
      }
      v.editor.save();
      v.settle();
    }
    const SceneLayout stored = saved.rows().scenes.at(0).scene;
    ASSERT_EQ(stored.curve_tracks.size(), 1u);

    EditorView reopened(stored);
    reopened.frame();
    std::vector<DominoTile> in_world;
    for (const WorldEntry& e : world_items(reopened)) in_world.push_back(std::get<DominoTile>(e.item));
    EXPECT_EQ(xs(in_world), c.left);
    const GameResult<SceneLayout> played = scene_to_play(stored);
    ASSERT_TRUE(played) << played.error().text();
    EXPECT_EQ(xs(played->tiles), c.left);
  }
}

TEST(SceneLayoutEditorView, RandomEditsSavedAndOpenedAgainGiveTheSameWorldAndMarks) {
  enum Op { PlaceTile, PlaceBall, Turn, MoveTrack, Delete, DeleteTrack, Relay, Mark, Undo, Redo, kOps };
  for (const uint64_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937_64 rng(seed);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    SavedScenes saved;
    SceneLayout stored;
    std::vector<ItemState> items_before;
    std::vector<std::pair<TriggerMark, ItemState>> marks_before;
    std::string log;
    // Two sampled tracks and one kept in its stored form (tile-list places 1-3).
    SceneLayout start = two_track_scene();
    CurveTrackData stored_form;
    stored_form.path = {{-0.05f, 0.05f}, {0.05f, 0.05f}};
    stored_form.line = stored_form.path;
    for (const float x : {-0.04f, 0.0f, 0.04f}) {
      stored_form.tile_indices.push_back(start.tiles.size());
      start.tiles.push_back(DominoTile{{x, 0.05f}, 0.0f, 0.0f});
    }
    start.curve_tracks.push_back(stored_form);
    {
      EditorView v(start);
      v.editor.set_scene_store(saved.store());
      v.frame();
      auto st = [&] { return v.editor.shared()->state.lock(); };
      auto any_item = [&]() -> std::optional<BodyKey> {
        const std::vector<WorldEntry> all = world_items(v);
        if (all.empty()) return std::nullopt;
        return all[rng() % all.size()].key;
      };
      auto any_track = [&]() -> std::optional<std::size_t> {
        const std::size_t n = st()->tracks.size();
        if (n == 0) return std::nullopt;
        return rng() % n;
      };
      // The edits and the checks read the editor's state and its world, never a picture: between edits only the
      // jobs are waited for (a frame each cost about a second under ThreadSanitizer); frames are drawn before the
      // save and after the reopening.
      for (int step = 0; step < 24; ++step) {
        const Op op = static_cast<Op>(rng() % kOps);
        log += fmt::format(" {}", int(op));
        switch (op) {
          case PlaceTile:
          case PlaceBall:
            v.editor.select(std::nullopt);
            v.editor.set_edit_mode(op == PlaceTile ? EditMode::Domino : EditMode::Ball);
            v.editor.place_at(v.screen_of({uniform(-0.12f, 0.12f), 0.0f, uniform(-0.12f, 0.12f)}));
            break;
          case Turn:
            if (const auto key = any_item()) {
              v.editor.select(*key);
              v.idle();
              const float old_value = st()->direction;
              const float value = uniform(-3.0f, 3.0f);
              v.editor.set_direction(value);
              v.editor.commit_direction(value, old_value);
            }
            break;
          case MoveTrack:
            if (const auto t = any_track()) {
              const TrackEdit track = st()->tracks[*t];
              if (track.tiles.empty()) break;
              const glm::vec2 p = track.tiles[rng() % track.tiles.size()].tile.pos_xz;
              const glm::vec2 at = v.screen_of({p.x, 0.03f, p.y});
              const RenderManager& render = v.editor.game()->renderer->render_manager();
              const std::optional<glm::vec2> ground = ground_point(render, at);
              if (!ground) break;
              std::optional<GroupDragStart> found;
              klib::AppRuntime::block_on(drag_start_pick_task(v.jobs_context(), render.screen_ray(at), *ground,
                                                              [&](GroupDragStart s) { found = std::move(s); }));
              if (!found) break;
              v.editor.set_edit_mode(EditMode::Track);
              v.editor.drag_start(at);
              v.editor.begin_group_drag(*found);
              const glm::vec2 start = v.editor.group_drag_state().start_ground;
              v.editor.drag_move(v.screen_of({start.x + uniform(-0.03f, 0.03f), 0, start.y + uniform(-0.03f, 0.03f)}));
              v.editor.drag_end();
            }
            break;
          case Delete:
            if (const auto key = any_item()) {
              v.editor.select(*key);
              v.idle();
              v.editor.delete_selected();
            }
            break;
          case DeleteTrack:
            if (const auto t = any_track()) {
              v.editor.select_track(*t);
              v.editor.delete_selected();
            }
            break;
          case Relay:
            if (const auto t = any_track()) {
              v.editor.select_track(*t);
              v.editor.set_track_density(uniform(0.03f, 0.06f));
              v.editor.relay_selected_track();
            }
            break;
          case Mark:
            if (const auto key = any_item()) {
              v.editor.select(*key);
              v.idle();
              v.editor.set_as_trigger(rng() % 4 != 0);
            }
            break;
          case Undo: v.editor.undo(); break;
          case Redo: v.editor.redo(); break;
          case kOps: break;
        }
        v.idle();
      }
      v.editor.save();
      v.settle();
      ASSERT_FALSE(st()->modified) << "ops" << log;
      for (WorldEntry& e : world_items(v)) items_before.push_back(std::move(e.item));
      marks_before = marked_items(v);
      const SceneRows rows = saved.rows();
      ASSERT_EQ(rows.scenes.size(), 1u);
      stored = rows.scenes[0].scene;
    }
    EditorView reopened(stored);
    reopened.frame();
    std::vector<ItemState> items_after;
    for (WorldEntry& e : world_items(reopened)) items_after.push_back(std::move(e.item));
    EXPECT_TRUE(same_items(items_before, items_after)) << "ops" << log;

    // Every mark names the same item, with the same values; none was lost and none names nothing.
    const auto marks_after = marked_items(reopened);
    ASSERT_EQ(marks_after.size(), marks_before.size()) << "ops" << log;
    std::vector<bool> used(marks_after.size(), false);
    for (const auto& [mark, item] : marks_before) {
      std::size_t j = 0;
      while (j < marks_after.size() &&
             (used[j] || !(marks_after[j].first == mark) || !same_item(marks_after[j].second, item))) {
        ++j;
      }
      EXPECT_LT(j, marks_after.size()) << "a mark lost its item; ops" << log;
      if (j < marks_after.size()) used[j] = true;
    }
  }
}

}  // namespace
}  // namespace knockrow::gui
