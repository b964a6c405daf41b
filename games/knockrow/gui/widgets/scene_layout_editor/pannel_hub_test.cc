#include "games/knockrow/gui/widgets/scene_layout_editor/pannel_hub.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "games/knockrow/gui/widgets/scene_layout_editor/scene_layout_editor.h"
#include "games/knockrow/localization/game_texts.h"
#include "games/knockrow/testing/widget_labels.h"
#include "kgui/app/event_loop.h"
#include "kgui/app_event/recognized_gesture.h"
#include "kgui/localization/localization.h"
#include "kgui/testing/offscreen_window.h"
#include "kgui/testing/pinned_font_config.h"
#include "kgui/testing/theme_probe.h"
#include "kgui/testing/widget_probes.h"
#include "kgui/testing/window_events.h"
#include "kgui/text/font/native_font/font_registry.h"
#include "kgui/ui/ui_widgets/slanted_switcher.h"
#include "kgui/ui/ui_widgets/ui_boxs/styled_box.h"
#include "kgui/ui/ui_widgets/ui_buttons/button.h"
#include "kgui/ui/ui_widgets/ui_texts/text.h"
#include "klib/testing/eventually.h"

namespace knockrow::gui {
namespace pannel_hub_test {

using kgui::testing::widgets_of_type;
using testing::label_keys;
using Button = kgui::ButtonRaw<kgui::ButtonOnClickFull>;

constexpr float kPi = 3.1415927f;

// The editor as the root's child of an offscreen window (lavapipe) with the game's texts and pinned fonts: the
// panel's requests and the editor's jobs run as in the game.
class PannelView : public ::testing::Test {
 protected:
  static constexpr uint32_t kWidth = 1000, kHeight = 700;
  static void SetUpTestSuite() { kgui::set_font_registry_config(kgui::testing::pinned_font_config()); }

  void SetUp() override {
    const std::span<const uint8_t> tables[] = {kgui::toolkit_text_table(), game_text_table()};
    window.tree.ctx().meta.text_lookup = std::make_shared<kgui::TextLookup>(kgui::TextLookup::build({"en-US"}, tables));
    window.tree.root().kids.items.push_back(kgui::UiWidgetBox::make<SceneLayoutEditor>(source));
    editor = window.tree.root().kids.items.back().as_any().downcast<SceneLayoutEditor>();
    settle();
  }
  // Requests run, jobs done, updates applied, a frame drawn.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      window.tree.status_pass();
      window.tree.deliver();
      ASSERT_TRUE(klib::testing::eventually([&] { return editor->shared()->jobs.idle(); }));
    }
    const kgui::Rect all{0, 0, float(kWidth), float(kHeight)};
    ASSERT_TRUE(window.render([&](kgui::UiContextData& ctx) { kgui::testing::run_passes(*editor, all, ctx); }));
    window.read_back();
  }
  std::shared_ptr<EditorShared> shared() const { return editor->shared(); }
  PannelContent* content() {
    auto all = widgets_of_type<PannelContent>(*editor);
    return all.empty() ? nullptr : all.front();
  }
  Button* button(uint32_t label) {
    for (Button* b : widgets_of_type<Button>(*editor)) {
      for (uint32_t k : label_keys(*b)) {
        if (k == label) return b;
      }
    }
    return nullptr;
  }
  // Presses a button as the tree would: its ancestors end at the editor.
  void press(uint32_t label) {
    Button* b = button(label);
    ASSERT_NE(b, nullptr) << label;
    std::vector<kgui::UiWidget*> path{editor};
    kgui::AncestorsOver ancestors(path, path.size(), [](kgui::UiWidget* w) -> kgui::UiWidget& { return *w; });
    b->props.on_click(*b, ancestors, window.tree.ctx());
  }
  std::vector<kgui::Slider*> sliders() { return widgets_of_type<kgui::Slider>(*editor); }
  std::vector<kgui::CheckboxRaw*> checkboxes() { return widgets_of_type<kgui::CheckboxRaw>(*editor); }
  void move(kgui::Slider* s, float x, bool done) {
    kgui::testing::NoAncestors none;
    s->props.on_change(x, s->props.progress, done, *s, none, window.tree.ctx());
  }
  size_t listeners() const { return shared()->pannel_events.listener_count(); }

  std::optional<EditorSource> source;
  kgui::testing::OffscreenWindow window{kWidth, kHeight};
  SceneLayoutEditor* editor = nullptr;
};

// Slider order in the expanded panel: yaw, pitch, Height Layer, Time Speed, then the section's.
constexpr size_t kHeightSlider = 2, kTimeSpeedSlider = 3, kFirstSectionSlider = 4;
constexpr uint32_t kDeleteText = 288, kClearText = 272, kCollapseText = 289, kExpandText = 319;

TEST_F(PannelView, SelectionButtonsStartDisabledAndFollowHasSelection) {
  for (uint32_t label : {kDeleteText, kClearText}) {
    ASSERT_NE(button(label), nullptr);
    EXPECT_TRUE(button(label)->props.disabled) << label;
  }
  for (const bool selected : {true, false, true}) {
    shared()->pannel_events.emit(PannelEvent{PannelEvent::HasSelection{selected}});
    settle();
    for (uint32_t label : {kDeleteText, kClearText}) EXPECT_EQ(button(label)->props.disabled, !selected) << label;
  }
  // Clear selection through its button: the editor clears and says so.
  editor->select(BodyKey::tile(0));
  settle();
  EXPECT_FALSE(button(kClearText)->props.disabled);
  press(kClearText);
  settle();
  EXPECT_FALSE(shared()->state.lock()->selected.has_value());
  EXPECT_TRUE(button(kClearText)->props.disabled);
}

// The labels of the selection buttons are drawn dark when a selection enables them and greyed when it goes:
// re-styled with their button, and still drawn.
TEST_F(PannelView, SelectionButtonLabelsFollowTheirButtonsState) {
  // The darkest channel sum inside a button's label and how many of its pixels carry ink.
  struct Ink {
    int darkest = 3 * 255, pixels = 0;
  };
  auto ink_of = [&](uint32_t label) {
    Ink ink;
    auto texts = widgets_of_type<kgui::TextRaw>(*button(label));
    EXPECT_EQ(texts.size(), 1u) << label;
    if (texts.empty()) return ink;
    const kgui::Rect r = texts.front()->st.rect;
    const kgpu::testing::Image& frame = window.read_back();
    for (uint32_t y = uint32_t(r.top); y < uint32_t(r.bottom); ++y) {
      for (uint32_t x = uint32_t(r.left); x < uint32_t(r.right); ++x) {
        const kgpu::testing::Rgba c = frame.at(x, y);
        const int b = c[0] + c[1] + c[2];
        ink.darkest = std::min(ink.darkest, b);
        ink.pixels += b < 3 * 150;
      }
    }
    return ink;
  };
  for (const bool selected : {true, false, true}) {
    editor->select(selected ? std::optional(BodyKey::tile(0)) : std::nullopt);
    settle();
    for (uint32_t label : {kDeleteText, kClearText}) {
      const Ink ink = ink_of(label);
      EXPECT_GT(ink.pixels, 20) << label << " drawn, selected " << selected;
      if (selected) {
        EXPECT_LT(ink.darkest, 3 * 80) << label << " dark when enabled";
      } else {
        EXPECT_GT(ink.darkest, 3 * 100) << label << " greyed when disabled";
      }
    }
  }
}

// A press at the middle of each panel button reaches that button: nothing inside it (its label) takes the
// press or the focus first.
TEST_F(PannelView, APressOnAButtonsMiddleReachesTheButton) {
  const std::vector<Button*> buttons = widgets_of_type<Button>(*editor);
  ASSERT_FALSE(buttons.empty());
  size_t placed = 0;
  for (Button* b : buttons) {
    const std::optional<bool> reached = kgui::testing::press_reaches(b->ui_node(), window.tree.ctx());
    if (!reached) continue;  // scrolled out of the card
    ++placed;
    const std::vector<uint32_t> keys = label_keys(*b);
    EXPECT_TRUE(*reached) << "button " << (keys.empty() ? 0u : keys.front());
  }
  EXPECT_GE(placed, 4u) << "the header's at least";
}

TEST_F(PannelView, CommonControlsReachTheEditor) {
  // The Height Layer slider cannot ask for more than 20, and its listener follows the editor.
  move(sliders()[kHeightSlider], 1.7f, true);
  settle();
  EXPECT_EQ(shared()->state.lock()->height_layer, 20u);
  editor->set_height_layer(5);
  settle();
  EXPECT_FLOAT_EQ(sliders()[kHeightSlider]->props.progress, 0.25f);

  move(sliders()[kTimeSpeedSlider], 1.0f, true);
  settle();
  EXPECT_FLOAT_EQ(shared()->state.lock()->time_speed, 10.0f);

  // Checkboxes in order: Auto Height, Snap Grid, Show Grid, Box Select Mode.
  auto boxes = checkboxes();
  ASSERT_GE(boxes.size(), 4u);
  for (size_t i = 0; i < 4; ++i) boxes[i]->props.on_change(!boxes[i]->props.checked);
  settle();
  {
    const auto st = shared()->state.lock();
    EXPECT_TRUE(st->auto_height);
    EXPECT_FALSE(st->snap_grid);
    EXPECT_FALSE(st->show_grid);
    EXPECT_TRUE(st->box_select);
  }

  // Camera buttons move the camera and the camera panel follows.
  press(278);  // Top View
  settle();
  EXPECT_NEAR(shared()->state.lock()->scene.camera.pitch, 1.5507964f, 1e-6f);
  EXPECT_NEAR(sliders()[1]->props.progress, position_of_angle(1.5507964f, AngleForm::Half), 1e-5f);
  press(307);  // Reset View
  settle();
  EXPECT_EQ(shared()->state.lock()->scene.camera, CameraSettings{});
  EXPECT_NEAR(sliders()[1]->props.progress, 0.625f, 1e-5f);
}

TEST_F(PannelView, TheCameraPanelAndTheEditorsCameraFollowEachOther) {
  move(sliders()[0], 0.25f, false);  // yaw
  settle();
  EXPECT_NEAR(shared()->state.lock()->scene.camera.yaw, -kPi / 2, 1e-5f);
  CameraSettings pose;
  pose.pos = {1.0f, 2.0f, 3.0f};
  pose.yaw = kPi / 2;
  editor->set_camera_pose(pose);
  settle();
  EXPECT_EQ(shared()->state.lock()->scene.camera, pose);
  auto fields = widgets_of_type<kgui::TextField>(*editor);
  ASSERT_GE(fields.size(), 4u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(fields[1 + i]->st.st.ed.text, fmt::format("{}.00", i + 1)) << i;
  EXPECT_NEAR(sliders()[0]->props.progress, 0.75f, 1e-5f);
}

TEST_F(PannelView, TheSceneNameFieldRenamesOnlyForTheUsersEdits) {
  auto fields = widgets_of_type<kgui::TextField>(*editor);
  ASSERT_FALSE(fields.empty());
  kgui::TextField* name = fields.front();  // the scene name stands above the camera panel
  name->props.on_change("set by the program", kgui::TextOnChangeFrom::Outside);
  EXPECT_FALSE(shared()->state.lock()->modified);
  name->props.on_change("Spiral", kgui::TextOnChangeFrom::User);
  const auto st = shared()->state.lock();
  EXPECT_EQ(st->scene.name, "Spiral");
  EXPECT_TRUE(st->modified);
}

TEST_F(PannelView, EditModeChangesRebuildWithTheirOwnListenersOnly) {
  // Domino: camera, height, two selection buttons, direction, trigger, edit mode.
  EXPECT_EQ(listeners(), 7u);
  const PannelContent* first = content();
  auto* switcher = widgets_of_type<kgui::SlantedSwitcher>(*editor).front();

  // Choosing the mode already shown emits nothing and keeps the content.
  switcher->props.on_change(0);
  settle();
  EXPECT_EQ(content(), first);

  struct Case {
    size_t option;
    EditMode mode;
    size_t section_checkboxes, section_sliders;
  };
  for (const Case& c :
       std::vector<Case>{{1, EditMode::Ball, 1, 4}, {2, EditMode::Track, 0, 2}, {0, EditMode::Domino, 2, 2}}) {
    const PannelContent* before = content();
    widgets_of_type<kgui::SlantedSwitcher>(*editor).front()->props.on_change(c.option);
    settle();
    EXPECT_EQ(shared()->state.lock()->edit_mode, c.mode);
    EXPECT_NE(content(), before) << c.option;
    EXPECT_EQ(listeners(), 7u) << "the old content's listeners are gone: " << c.option;
    EXPECT_EQ(checkboxes().size(), 4 + c.section_checkboxes) << c.option;
    EXPECT_EQ(sliders().size(), kFirstSectionSlider + c.section_sliders) << c.option;
  }
}

// An edit-mode change may be announced on any thread (a selection job runs on the runtime's workers): the
// emitting thread only posts the rebuild, which the main thread runs in order with the header's rebuilds.
TEST_F(PannelView, AnEditModeEventFromAnotherThreadRebuildsOnTheMainThread) {
  const PannelContent* first = content();
  shared()->state.lock()->edit_mode = EditMode::Ball;
  std::thread([&] { shared()->pannel_events.emit(PannelEvent{PannelEvent::EditMode{EditMode::Ball}}); }).join();
  window.tree.status_pass();  // applies whatever stands queued in the panel's slot
  EXPECT_EQ(content(), first) << "nothing was built on the emitting thread";
  settle();
  EXPECT_NE(content(), first);
  EXPECT_EQ(sliders().size(), kFirstSectionSlider + 4) << "the Ball section";

  // A mode change still on its way, then Collapse pressed: the panel ends collapsed, whichever came first.
  shared()->state.lock()->edit_mode = EditMode::Track;
  std::thread([&] { shared()->pannel_events.emit(PannelEvent{PannelEvent::EditMode{EditMode::Track}}); }).join();
  press(kCollapseText);
  settle();
  EXPECT_TRUE(sliders().empty());
  ASSERT_NE(button(kExpandText), nullptr);
  EXPECT_EQ(listeners(), 0u);
}

// A control's request travels to the editor's node; once the editor has left the window it finds no editor
// there and is dropped, whether it was posted before the editor closed or after.
TEST_F(PannelView, ARequestAfterTheEditorClosedIsDropped) {
  const std::shared_ptr<EditorShared> kept = shared();
  auto boxes = checkboxes();
  ASSERT_GE(boxes.size(), 2u);
  const std::function<void(bool)> auto_height = boxes[0]->props.on_change;
  const std::function<void(bool)> snap_grid = boxes[1]->props.on_change;
  const bool snap_before = kept->state.lock()->snap_grid;

  auto_height(true);  // posted while the editor stands, delivered after it closed
  window.tree.root().kids.items.clear();
  editor = nullptr;
  snap_grid(!snap_before);  // posted after it closed
  for (int i = 0; i < 3; ++i) {
    window.tree.status_pass();
    window.tree.deliver();
  }
  const auto st = kept->state.lock();
  EXPECT_FALSE(st->auto_height);
  EXPECT_EQ(st->snap_grid, snap_before);
}

TEST_F(PannelView, CollapsingKeepsTheValuesAndExpandingShowsThemAsTheyAreNow) {
  press(kCollapseText);
  settle();
  EXPECT_TRUE(shared()->state.lock()->pannel_collapsed);
  EXPECT_EQ(listeners(), 0u);
  EXPECT_TRUE(sliders().empty());
  ASSERT_NE(button(kExpandText), nullptr);
  // Changes while collapsed reach nothing of the panel, and are shown on expanding.
  editor->set_height_layer(10);
  editor->set_edit_mode(EditMode::Track);
  settle();
  EXPECT_EQ(content()->props.handles.size(), 0u);
  press(kExpandText);
  settle();
  EXPECT_FALSE(shared()->state.lock()->pannel_collapsed);
  EXPECT_EQ(listeners(), 7u);
  ASSERT_EQ(sliders().size(), kFirstSectionSlider + 2);  // the Track section
  EXPECT_FLOAT_EQ(sliders()[kHeightSlider]->props.progress, 0.5f);
}

TEST_F(PannelView, TriggerEventsSetTheSectionsTriggerControls) {
  // Domino: As Trigger, Reverse after the four common checkboxes.
  shared()->pannel_events.emit(PannelEvent{PannelEvent::Trigger{true, false, false, 0.0f, 0.55f}});
  settle();
  auto boxes = checkboxes();
  ASSERT_EQ(boxes.size(), 6u);
  EXPECT_FALSE(boxes[4]->props.disabled);
  EXPECT_FALSE(boxes[4]->props.checked);
  EXPECT_TRUE(boxes[5]->props.disabled);

  editor->set_edit_mode(EditMode::Ball);
  settle();
  auto s = sliders();
  ASSERT_EQ(s.size(), kFirstSectionSlider + 4);
  EXPECT_TRUE(s[kFirstSectionSlider + 2]->props.disabled);  // Trigger Direction before any event
  shared()->pannel_events.emit(PannelEvent{PannelEvent::Trigger{true, true, false, kPi / 2, 2.0f}});
  settle();
  s = sliders();
  EXPECT_FALSE(s[kFirstSectionSlider + 2]->props.disabled);
  EXPECT_NEAR(s[kFirstSectionSlider + 2]->props.progress, 0.75f, 1e-5f);
  EXPECT_NEAR(s[kFirstSectionSlider + 3]->props.progress, 1.0f, 1e-5f);
  shared()->pannel_events.emit(PannelEvent{PannelEvent::Trigger{true, false, false, 0.0f, 0.55f}});
  settle();
  EXPECT_TRUE(sliders()[kFirstSectionSlider + 2]->props.disabled);
  EXPECT_TRUE(sliders()[kFirstSectionSlider + 3]->props.disabled);
}

TEST_F(PannelView, TheDirectionSliderTurnsLiveAndRecordsOnceAtRelease) {
  {
    auto st = shared()->state.lock();
    st->selection = {BodyKey::tile(0)};
  }
  kgui::Slider* direction = sliders()[kFirstSectionSlider];
  for (float x : {0.6f, 0.7f}) {
    move(direction, x, false);
    settle();
  }
  EXPECT_NEAR(shared()->state.lock()->direction, angle_of_position(0.7f, AngleForm::Quarter), 1e-5f);
  EXPECT_EQ(shared()->state.lock()->history.size(), 0u);
  move(direction, 0.75f, true);
  settle();
  const auto st = shared()->state.lock();
  ASSERT_EQ(st->history.size(), 1u);
  EXPECT_FLOAT_EQ(std::get<EditEntry::SetDirection>(st->history.at(0).value).old_value, 0.0f);
}

TEST_F(PannelView, TheTriggerIntervalFieldPostsUserNumbersOnly) {
  auto fields = widgets_of_type<kgui::TextField>(*editor);
  kgui::TextField* interval = fields.back();  // the Domino section's field comes last
  for (const char* text : {"-5", "12a", "", "+", "4294967296"}) {
    interval->props.on_change(text, kgui::TextOnChangeFrom::User);
  }
  interval->props.on_change("+250", kgui::TextOnChangeFrom::User);
  settle();
  EXPECT_EQ(shared()->state.lock()->scene.trigger_interval_ms, 250u);
  interval->props.on_change("999999", kgui::TextOnChangeFrom::User);
  settle();
  EXPECT_EQ(shared()->state.lock()->scene.trigger_interval_ms, 2000u);
}

// On lavapipe: the panel's card stands in the top-right column 300 wide, the Save button in the Primary colour.
// pannel_hub_test.png beside this file is the frame.
TEST_F(PannelView, ThePanelStandsInTheTopRightColumnWithSaveInPrimary) {
  auto cards = widgets_of_type<kgui::Card>(*editor);
  ASSERT_EQ(cards.size(), 1u);
  kgui::Rect card;
  {
    kgui::CellLock lock(cards[0]->ui_node().cell());
    card = cards[0]->ui_node().cell().rect.visible;
  }
  EXPECT_GE(card.left, float(kWidth) - 300.0f - 0.5f);
  EXPECT_LE(card.right, float(kWidth) + 0.5f);
  EXPECT_GT(card.right - card.left, 100.0f);
  EXPECT_LE(card.top, 1.0f);

  Button* save = button(40);
  ASSERT_NE(save, nullptr);
  kgui::Rect r;
  {
    kgui::CellLock lock(save->ui_node().cell());
    r = save->ui_node().cell().rect.visible;
  }
  EXPECT_GE(r.left, card.left);
  EXPECT_LE(r.right, card.right);
  window.write_png(::testing::TempDir() + "pannel_hub_test.png");  // pannel_hub_test.png beside this file
  const kgui::Color primary = kgui::ThemeColor::primary().resolve(window.tree.ctx().meta);
  // A pixel of the button's background beside its label: just inside its left edge, at mid height.
  const auto px = window.pixel(uint32_t(r.left) + 3, uint32_t((r.top + r.bottom) / 2));
  EXPECT_LE(kgui::testing::channel_diff(px, {primary.r, primary.g, primary.b, 255}), 3) << window.save_test_frame();
}

// Over the 3-D view, on the card that is not quite opaque, a checkbox's box is drawn in its blend of the card's
// colour made opaque: an unchecked box (0.08 towards the foreground) and a disabled one (0.2) stand out
// whatever the scene shows under them.
TEST_F(PannelView, UncheckedBoxesAreOpaqueOnTheCard) {
  auto boxes = checkboxes();
  ASSERT_EQ(boxes.size(), 6u);  // Auto Height, Snap Grid, Show Grid, Box Select Mode, As Trigger, Reverse
  const kgui::UiTheme& theme = window.tree.ctx().meta.get<kgui::UiTheme>();
  kgui::Color card = kgui::ThemeColor::bg_with_alpha(kPannelCardAlpha).resolve(theme);
  card.a = 255;
  struct Case {
    size_t box;
    float blend;
  };
  for (const Case& c : {Case{0, 0.08f}, Case{3, 0.08f}, Case{4, 0.2f}}) {
    ASSERT_FALSE(boxes[c.box]->props.checked) << c.box;
    kgui::Rect r;
    {
      kgui::CellLock lock(boxes[c.box]->ui_node().cell());
      r = boxes[c.box]->ui_node().cell().rect.visible;
    }
    const kgui::Color want = kgui::Color::lerp(card, theme.base_color.fg, c.blend);
    const auto px = window.pixel(uint32_t((r.left + r.right) / 2), uint32_t((r.top + r.bottom) / 2));
    EXPECT_LE(kgui::testing::channel_diff(px, {want.r, want.g, want.b, 255}), 2) << c.box << window.save_test_frame();
  }
}

// In a small wide window the panel keeps a least height (160) instead of a share that leaves room for its
// header only; a tall narrow window keeps its share, a wide one the full height.
TEST(PannelRect, ASmallWideWindowKeepsRoomForTheList) {
  struct Case {
    kgui::Rect rect, want;
  };
  for (const Case& c : std::vector<Case>{{{0, 0, 382, 327}, {82, 0, 382, 160}},
                                         {{0, 0, 350, 150}, {50, 0, 350, 150}},
                                         {{0, 0, 480, 320}, {180, 0, 480, 160}},
                                         {{0, 0, 350, 800}, {50, 0, 350, 280}},
                                         {{0, 0, 600, 400}, {300, 0, 600, 200}}}) {
    EXPECT_EQ(pannel_rect_of(c.rect), c.want) << c.rect.right << " x " << c.rect.bottom;
  }
}

// A press held on a panel slider's thumb before it drags is a long press aimed at the slider, which lets it
// pass on to the editor: the selection stays, for the long press is no pick in the view under the panel.
TEST_F(PannelView, ALongPressLetPassByASliderKeepsTheSelection) {
  editor->select(BodyKey::tile(0));
  settle();
  ASSERT_TRUE(shared()->state.lock()->selected.has_value());
  kgui::Slider* direction = sliders()[kFirstSectionSlider];
  const std::optional<kgui::PointF> at = kgui::testing::placed_middle(direction->ui_node(), window.tree.ctx());
  ASSERT_TRUE(at);
  auto gesture =
      std::make_shared<kgui::RecognizedGesture>(kgui::RecognizedGesture{kgui::gesture::LongTap{*at}, 0, 0, *at});
  std::vector<kgui::UiWidget*> path{editor};
  kgui::AncestorsOver ancestors(path, path.size(), [](kgui::UiWidget* w) -> kgui::UiWidget& { return *w; });
  editor->on_event(kgui::BoxedWidgetEvent{kgui::WidgetEventItem::make<kgui::WidgetEventKind::Gesture>(
                                              kgui::GestureEvent{gesture, 0}),
                                          direction->ui_node().id(), 0},
                   ancestors, window.tree.ctx());
  for (int i = 0; i < 3; ++i) settle();
  const auto st = shared()->state.lock();
  ASSERT_TRUE(st->selected.has_value()) << "the selection was dropped";
  EXPECT_EQ(st->selected->key, BodyKey::tile(0));
}

// A tile selected while the panel shows the Track section (a long press on a track's tile) turns the panel to
// Domino; the rebuilt section shows the tile's trigger state at once, whether or not the selection's Trigger
// event came before the new section listened, and its As Trigger box takes a click.
TEST_F(PannelView, ATileSelectedFromTrackModeHasAUsableAsTriggerBox) {
  editor->set_edit_mode(EditMode::Track);
  settle();
  ASSERT_EQ(checkboxes().size(), 4u);
  // As the selection job leaves it when its Trigger event went out before the rebuild.
  shared()->state.lock()->selected = SelectedItem{BodyKey::tile(0), std::nullopt};
  editor->set_edit_mode(EditMode::Domino);
  settle();
  auto boxes = checkboxes();
  ASSERT_EQ(boxes.size(), 6u);
  EXPECT_FALSE(boxes[4]->props.disabled) << "As Trigger";
  EXPECT_TRUE(boxes[5]->props.disabled) << "Reverse, for an unmarked tile";
  ASSERT_TRUE(kgui::testing::click_middle(window.tree, boxes[4]->ui_node()));
  settle();
  ASSERT_EQ(shared()->state.lock()->scene.triggers.size(), 1u);
  EXPECT_TRUE(shared()->state.lock()->scene.triggers[0].forward);
  settle();
  boxes = checkboxes();
  EXPECT_TRUE(boxes[4]->props.checked);
  EXPECT_FALSE(boxes[5]->props.disabled) << "Reverse, for a marked tile";
  ASSERT_TRUE(kgui::testing::click_middle(window.tree, boxes[5]->ui_node()));
  settle();
  ASSERT_EQ(shared()->state.lock()->scene.triggers.size(), 1u);
  EXPECT_FALSE(shared()->state.lock()->scene.triggers[0].forward) << "Reverse took the click";
}

// The editor over a scene with one ball.
class PannelBallView : public PannelView {
 protected:
  PannelBallView() {
    SceneLayout scene = SceneLayout::create();
    scene.balls = {DominoBall{{0.0f, 0.0f}, 0.0f, 0.025f}};
    source = EditorSource{std::nullopt, std::move(scene)};
  }
};

// Marking a selected ball enables its Trigger Direction and Trigger Speed sliders, and a press on them reaches
// them: they were built disabled, and enabling them must also let them take input.
TEST_F(PannelBallView, AMarkedBallsTriggerSlidersTakeInput) {
  editor->select(BodyKey::ball(0));
  settle();
  settle();  // the mode change's rebuild
  ASSERT_EQ(sliders().size(), kFirstSectionSlider + 4);
  auto boxes = checkboxes();
  ASSERT_EQ(boxes.size(), 5u);  // the four common ones, As Trigger
  ASSERT_TRUE(kgui::testing::click_middle(window.tree, boxes[4]->ui_node()));
  settle();
  settle();
  ASSERT_EQ(shared()->state.lock()->scene.triggers.size(), 1u);
  for (size_t i : {kFirstSectionSlider + 2, kFirstSectionSlider + 3}) {
    kgui::Slider* s = sliders()[i];
    EXPECT_FALSE(s->props.disabled) << i;
    EXPECT_EQ(kgui::testing::press_reaches(s->ui_node(), window.tree.ctx()), true) << i;
  }
}

// In the Dark theme the card stays dark over the bright grid, so its white labels read.
TEST_F(PannelView, TheCardIsNearlyOpaqueInTheDarkTheme) {
  window.tree.ctx().meta.provide(kgui::UiTheme::of(kgui::ThemeType::Dark));
  window.tree.root().node.mark_dirty(true);
  settle();
  const kgui::UiTheme& theme = window.tree.ctx().meta.get<kgui::UiTheme>();
  auto cards = widgets_of_type<kgui::Card>(*editor);
  ASSERT_EQ(cards.size(), 1u);
  kgui::Rect r;
  {
    kgui::CellLock lock(cards[0]->ui_node().cell());
    r = cards[0]->ui_node().cell().rect.visible;
  }
  // Inside the card's left padding, where nothing but the card is drawn.
  const auto px = window.pixel(uint32_t(r.left) + 1, uint32_t((r.top + r.bottom) / 2));
  const kgui::Color bg = theme.base_color.bg;
  EXPECT_LE(kgui::testing::channel_diff(px, {bg.r, bg.g, bg.b, 255}), 40) << window.save_test_frame();
}

}  // namespace pannel_hub_test
}  // namespace knockrow::gui
