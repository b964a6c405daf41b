#include "games/knockrow/gui/widgets/scene_layout_editor/scene_layout_editor.h"

#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "games/knockrow/testing/render_fixture.h"
#include "kgui/app/recognized_gesture.h"
#include "kgui/testing/offscreen_window.h"
#include "kgui/testing/recorded_toasts.h"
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

  EditorView() : editor(std::nullopt) {}

  void frame() {
    const kgui::Rect rect{0, 0, float(kWidth), float(kHeight)};
    ASSERT_TRUE(window.render([&](kgui::UiContextData& ctx) {
      editor.place(kgui::UiWidgetRect{rect, rect}, ctx);
      editor.render(ctx);
    }));
    window.read_back();  // waits for the frame, as the window's presentation would
  }
  // Waits for the editor's jobs, then draws.
  void settle() {
    ASSERT_TRUE(klib::testing::eventually([&] { return editor.shared()->jobs.idle(); }));
    frame();
  }
  kgui::WidgetEventControl send(WidgetEventItem item) {
    std::vector<kgui::UiWidget*> none;
    kgui::AncestorsOver ancestors(none, 0, [](kgui::UiWidget* w) -> kgui::UiWidget& { return *w; });
    return editor.on_event(kgui::BoxedWidgetEvent{std::move(item), std::nullopt, 0}, ancestors, window.tree.ctx());
  }
  kgui::WidgetEventControl gesture(kgui::GestureKind kind, glm::vec2 at = {}) {
    auto g = std::make_shared<kgui::RecognizedGesture>(kgui::RecognizedGesture{std::move(kind), 0, 0, {at.x, at.y}});
    return send(WidgetEventItem::make<13>(kgui::GestureEvent{g, 0}));
  }
  kgui::WidgetEventControl press(kgui::KeyCode code, uint32_t modifiers) {
    auto key = std::make_shared<kgui::KeyboardEvent>();
    key->physical = kgui::PhysicalKey::from_code(code);
    key->logical = kgui::LogicalKey{kgui::LogicalKey::Kind::Named, static_cast<uint32_t>(code), nullptr};
    key->modifiers.state = modifiers;
    key->pressed_modifiers.state = modifiers;
    return send(WidgetEventItem::make<15>(key));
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

  kgui::testing::OffscreenWindow window{kWidth, kHeight};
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
  EXPECT_EQ(v.gesture(kgui::gesture::SingleTap{{spot.x, spot.y}}, spot).code, 1);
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
    return v.send(WidgetEventItem::make<kgui::kDefaultEventKind>(
        kgui::PlainPayload{static_cast<uint32_t>(phase), {x, y, 1.0f, 0.0f}, finger}));
  };
  v.editor.shared()->state.lock()->scene.camera.pos.y = 0.5f;
  EXPECT_EQ(touch(1, kgui::TouchPhase::Started, 100, 100).code, 1);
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
  EXPECT_EQ(v.gesture(kgui::gesture::Tap{{spot.x, spot.y}}).code, 1);
  EXPECT_EQ(v.gesture(kgui::gesture::SingleTap{{spot.x, spot.y}}).code, 1);
  v.settle();
  EXPECT_EQ(v.bodies(), 1u);
  EXPECT_EQ(v.history(), 0u);

  v.editor.set_edit_mode(EditMode::Domino);
  v.editor.shared()->state.lock()->box_select = true;
  const CameraSettings camera = v.editor.camera_pose();
  EXPECT_EQ(v.gesture(kgui::gesture::RawDragStart{{{{100, 100}, 0}}}).code, 1);
  EXPECT_EQ(v.gesture(kgui::gesture::RawDrag{{{{180, 140}, 0}}}).code, 1);
  EXPECT_EQ(v.gesture(kgui::gesture::RawDragEnd{}, {180, 140}).code, 1);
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
  EXPECT_EQ(v.press(kgui::KeyCode::KeyZ, kgui::kModSuper).code, 1);  // empty history: handled all the same
  EXPECT_EQ(v.press(kgui::KeyCode::Backspace, 0).code, 0);          // nothing selected: passed on
  EXPECT_EQ(v.press(kgui::KeyCode::Escape, 0).code, 0);

  const glm::vec2 spot = v.screen_of({-0.1f, 0.0f, 0.0f});
  v.editor.place_at(spot);
  v.settle();
  ASSERT_EQ(v.bodies(), 2u);
  v.editor.shared()->state.lock()->modified = false;  // as after a save
  EXPECT_EQ(v.press(kgui::KeyCode::KeyZ, kgui::kModSuper).code, 1);
  v.settle();
  EXPECT_EQ(v.bodies(), 1u);
  EXPECT_TRUE(v.editor.shared()->state.lock()->modified);  // the screen no longer matches what was saved
  EXPECT_EQ(v.press(kgui::KeyCode::KeyZ, kgui::kModSuper | kgui::kModShift).code, 1);
  v.settle();
  EXPECT_EQ(v.bodies(), 2u);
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

}  // namespace
}  // namespace knockrow::gui
