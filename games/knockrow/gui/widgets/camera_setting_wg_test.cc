#include "games/knockrow/gui/widgets/camera_setting_wg.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "games/knockrow/localization/game_texts.h"
#include "kgui/app/event_loop.h"
#include "kgui/localization/localization.h"
#include "kgui/testing/recorded_toasts.h"
#include "kgui/testing/test_tree.h"
#include "kgui/testing/widget_probes.h"
#include "klib/task/task.h"
#include "klib/testing/eventually.h"

namespace knockrow::gui {
namespace camera_setting_wg_test {

using kgui::testing::widgets_of_type;

constexpr float kPi = 3.1415927f;

TEST(CameraSettingText, CoordinatesAreFiniteDecimalsOnly) {
  struct Case {
    std::string text;
    std::optional<float> want;
  };
  const std::vector<Case> cases{
      {"1.5", 1.5f},
      {"-3", -3.0f},
      {"+2", 2.0f},
      {"0.25e1", 2.5f},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
      {"-infinity", std::nullopt},
      {"1e39", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1,5", std::nullopt},
      {"++1", std::nullopt},
      {"0x10", std::nullopt},
      // Within the ground's reach only: far beyond it the view has no ground and loses its precision.
      {"10000", 10000.0f},
      {"-1e4", -10000.0f},
      {"10000.01", std::nullopt},
      {"1e30", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_coordinate(c.text), c.want) << '"' << c.text << '"';
}

TEST(CameraSettingText, NumberLabelsRoundTowardZeroAndSaturate) {
  struct Case {
    float v;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{{-180.0f, "-180"},
                                         {180.0f, "180"},
                                         {2.9f, "2"},
                                         {-2.9f, "-2"},
                                         {std::nanf(""), "0"},
                                         {1e12f, "2147483647"},
                                         {-1e12f, "-2147483648"}}) {
    EXPECT_EQ(number_label_text(c.v), c.want) << c.v;
  }
}

// The panel in a window's tree without a window; its changes recorded.
struct CameraPanel {
  explicit CameraPanel(std::optional<CameraSettings> pose) {
    const std::span<const uint8_t> tables[] = {kgui::toolkit_text_table(), game_text_table()};
    tree.ctx().meta.text_lookup = std::make_shared<kgui::TextLookup>(kgui::TextLookup::build({"en-US"}, tables));
    cam = CameraSettingWg::create(pose, kgui::UiNode::create(),
                                  [this](const kgui::UiNode&, const CameraSettings& p) { changes.push_back(p); });
    tree.root().kids.items.push_back(std::move(cam.wg));
    settle();
  }
  void settle() {
    tree.status_pass();
    tree.frame();
  }
  kgui::UiWidget& widget() { return tree.root().kids.items.back().held(); }
  std::vector<kgui::Slider*> sliders() { return widgets_of_type<kgui::Slider>(widget()); }
  std::vector<kgui::TextField*> fields() { return widgets_of_type<kgui::TextField>(widget()); }
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (kgui::TextField* f : fields()) out.push_back(f->st.st.ed.text);
    return out;
  }
  void type(size_t field, const std::string& text) {
    fields()[field]->st.st.ed.text = text;
    fields()[field]->props.on_change(text, kgui::TextOnChangeFrom::User);
  }
  // The edit's two ends: Enter, and the focus leaving the field.
  void enter(size_t field) { fields()[field]->props.on_commit(fields()[field]->st.st.ed.text, tree.ctx().meta); }
  void blur(size_t field) {
    kgui::testing::NoAncestors none;
    kgui::TextField& f = *fields()[field];
    f.props.on_ev(kgui::TextFieldEv{kgui::TextFieldEv::Kind::Blurred, {}}, f, none, tree.ctx());
  }
  // The toasts shown once everything posted has been handled.
  std::vector<std::string> toasts_after(size_t count) {
    EXPECT_TRUE(klib::testing::eventually([&] {
      tree.deliver();
      return toasts.texts().size() >= count;
    }));
    tree.deliver();
    return toasts.texts();
  }

  kgui::testing::TestTree tree;
  kgui::testing::RecordedToasts toasts;
  CameraSettingWg cam;
  std::vector<CameraSettings> changes;
};

TEST(CameraSettingWg, ShowsThePoseOrTheDefault) {
  CameraPanel none(std::nullopt);
  EXPECT_EQ(none.cam.pose(), CameraSettings{});
  EXPECT_EQ(none.texts(), (std::vector<std::string>{"0.00", "0.50", "0.50"}));
  ASSERT_EQ(none.sliders().size(), 2u);
  EXPECT_FLOAT_EQ(none.sliders()[0]->props.progress, 0.5f);
  EXPECT_NEAR(none.sliders()[1]->props.progress, 0.625f, 1e-6f);

  CameraSettings pose;
  pose.pos = {1.234f, 0.0f, -2.0f};
  pose.yaw = kPi / 2;
  CameraPanel given(pose);
  EXPECT_NEAR(given.sliders()[0]->props.progress, 0.75f, 1e-6f);
  EXPECT_EQ(given.texts(), (std::vector<std::string>{"1.23", "0.00", "-2.00"}));
}

TEST(CameraSettingWg, UserChangesReachTheHostAndBadNumbersDoNot) {
  CameraPanel p(std::nullopt);
  kgui::testing::NoAncestors none;
  kgui::Slider* yaw = p.sliders()[0];
  EXPECT_TRUE(yaw->props.on_change(0.25f, 0.5f, false, *yaw, none, p.tree.ctx()));
  ASSERT_EQ(p.changes.size(), 1u);
  EXPECT_NEAR(p.changes.back().yaw, -kPi / 2, 1e-6f);

  p.type(1, "-3");  // y below the ground
  ASSERT_EQ(p.changes.size(), 2u);
  EXPECT_EQ(p.changes.back().pos.y, 0.0f);
  EXPECT_NEAR(p.changes.back().yaw, -kPi / 2, 1e-6f);  // the rest of the pose as it stood

  // Typing a word: no number at any keystroke, and one report when the edit ends, naming the whole text.
  for (const char* typed : {"a", "ab", "abc"}) p.type(0, typed);
  EXPECT_EQ(p.changes.size(), 2u);
  p.enter(0);
  const std::vector<std::string> shown = p.toasts_after(1);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_NE(shown[0].find("Invalid Number"), std::string::npos) << shown[0];
  EXPECT_NE(shown[0].find("abc"), std::string::npos) << shown[0];
  p.settle();
  EXPECT_EQ(p.texts()[0], "0.00") << "the refused text gives way to the camera's coordinate";

  // A number beyond the ground's reach moves nothing (its first keystrokes do, as typed) and is refused when
  // the focus leaves.
  for (const char* typed : {"1", "1e", "1e3", "1e30"}) p.type(2, typed);
  EXPECT_EQ(p.cam.pose().pos.z, 1000.0f);
  p.blur(2);
  EXPECT_EQ(p.toasts_after(2).size(), 2u);
  p.settle();
  EXPECT_EQ(p.texts()[2], "1000.00");
  EXPECT_EQ(p.cam.pose().pos.x, 0.0f);

  // A good number's end reports nothing.
  p.type(0, "2.5");
  p.enter(0);
  p.blur(0);
  EXPECT_EQ(p.toasts_after(2).size(), 2u);
  EXPECT_EQ(p.cam.pose().pos.x, 2.5f);
  const size_t changes = p.changes.size();

  // A change that the program makes to a field is not the user's.
  p.fields()[2]->props.on_change("9", kgui::TextOnChangeFrom::Outside);
  EXPECT_EQ(p.changes.size(), changes);
}

TEST(CameraSettingWg, UpdateTouchesOnlyTheControlsWhoseValueChanged) {
  CameraPanel p(std::nullopt);
  // The player's unfinished edits in every field: an update must leave those it does not change alone. Each
  // field asks for layout, as a text set on it does.
  for (kgui::TextField* f : p.fields()) {
    f->st.st.new_text = "edit";
    f->ui_node().mark_dirty(false);
  }
  p.settle();
  CameraSettings pose;
  pose.yaw = kPi / 2;
  pose.pos.z = 2.0f;
  p.cam.update(pose);
  p.settle();
  EXPECT_EQ(p.texts(), (std::vector<std::string>{"edit", "edit", "2.00"}));
  EXPECT_NEAR(p.sliders()[0]->props.progress, 0.75f, 1e-6f);
  EXPECT_NEAR(p.sliders()[1]->props.progress, 0.625f, 1e-6f);
  EXPECT_EQ(p.cam.pose(), pose);
  EXPECT_TRUE(p.changes.empty());  // updates are not the user's changes
}

// A host whose callback leads straight back to update on the same thread (the editor's panel does, through
// its camera event) must not wait on the panel's own lock.
TEST(CameraSettingWg, ACallbackThatUpdatesThePanelAgainReturns) {
  kgui::testing::TestTree tree;
  auto cell = std::make_shared<std::optional<CameraSettingWg>>();
  *cell = CameraSettingWg::create(std::nullopt, kgui::UiNode::create(),
                                  [cell](const kgui::UiNode&, const CameraSettings& pose) { (*cell)->update(pose); });
  tree.root().kids.items.push_back(std::move((*cell)->wg));
  tree.status_pass();
  tree.frame();
  auto fields = widgets_of_type<kgui::TextField>(tree.root());
  fields[2]->props.on_change("4.5", kgui::TextOnChangeFrom::User);
  EXPECT_FLOAT_EQ((*cell)->pose().pos.z, 4.5f);
  cell->reset();
}

}  // namespace camera_setting_wg_test
}  // namespace knockrow::gui
