/*
 * Tests the settings content by building it over a settings file in a temporary directory and
 * calling the widgets' own callbacks, with no window or input events. The SettingsContent fixture
 * holds the directory, the cell and the widget tree; build() fills the tree, and helpers find a
 * widget by type, read what it shows or make a choice on it. Results are checked at two levels:
 * cell.current() is the value in use, cell.load() the stored one. The last tests lay the column
 * out at fixed sizes and measure the placed rectangles.
 */
#include "games/knockrow/gui/widgets/app_settings_wg.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "games/knockrow/localization/game_texts.h"
#include "kdb/testing/temp_dir.h"
#include "kgui/localization/localization.h"
#include "kgui/testing/test_tree.h"
#include "kgui/testing/widget_probes.h"
#include "kgui/ui/ui_widget/node_placement.h"
#include "kgui/ui/ui_widgets/bar_widgets/slider.h"
#include "kgui/ui/ui_widgets/checkbox/checkbox.h"
#include "kgui/ui/ui_widgets/select.h"
#include "kgui/ui/ui_widgets/ui_boxs/constrained_boxes.h"
#include "kgui/ui/ui_widgets/ui_texts/text.h"

namespace knockrow::gui {
namespace app_settings_wg_test {

using kgui::testing::widgets_of_type;
using LocateSelect = kgui::Select<DoubleTapLocate, DoubleTapLocate, kgui::TextRaw>;
using PinyinSelect = kgui::Select<PinyinSearchMode, PinyinSearchMode, kgui::TextRaw>;

// The sizes follow from the stored pieces, 8 + 12 and 9 + 11, so a byte lost or added in either
// piece shows up here.
TEST(AboutTexts, AreTwentyBytesAndNameNothingReal) {
  EXPECT_EQ(about_rights_holder().size(), 20u);
  EXPECT_EQ(about_website().size(), 20u);
  EXPECT_NE(about_website().find(".invalid"), std::string::npos) << about_website();
}

// The settings content over its own store file, in a window's tree without a window.
class SettingsContent : public ::testing::Test {
 protected:
  // Clearing first makes a second call act like reopening the dialog: the widgets are new and read
  // the cell again. References obtained from only() before the call are dead after it.
  void build() {
    tree.root().kids.items.clear();
    for (auto& section : app_settings_widget(cell)) tree.root().kids.items.push_back(std::move(section));
    tree.status_pass();
    tree.frame();
  }
  template <class T>
  T& only() {
    // Looking up by type is enough because the content holds one widget of each type asked for. A
    // second match fails the test, which still goes on with the first.
    auto all = widgets_of_type<T>(tree.root());
    EXPECT_EQ(all.size(), 1u);
    return *all.front();
  }
  // The value a select shows.
  template <class S>
  auto shown() {
    // With nothing selected the expectation fails, and index 0 is read so that the test can go on
    // to report it.
    S& s = only<S>();
    EXPECT_TRUE(s.st.selected.has_value());
    return s.items().at(s.st.selected.value_or(0));
  }
  // Calls the select's stored handler as a user's choice would, so the mapping from index to value
  // in enum_select is what gets tested, not opening the list or hitting an entry.
  template <class S>
  void choose(size_t i) {
    S& s = only<S>();
    kgui::testing::NoAncestors none;
    s.st.on_select(s, i, none, tree.ctx());
  }

  // The order of these members matters: the cell's path comes from `dir`, and the widgets in
  // `tree` hold the cell's address. Members are destroyed in reverse, so the widgets go first and
  // the directory last.
  kdb::testing::TempDir dir;
  AppSettingsCell cell{dir.file("settings.json")};
  kgui::testing::TestTree tree;
};

TEST_F(SettingsContent, SelectsMapTheirIndexesToValuesInTheOrderShown) {
  build();
  struct Case {
    size_t index;
    PinyinSearchMode want;
  };
  // The expected values are written out and not taken from kPinyinOptions, so a reordering of that
  // list fails here.
  for (const Case& c : std::vector<Case>{
           {0, PinyinSearchMode::FollowSystem}, {1, PinyinSearchMode::Enabled}, {2, PinyinSearchMode::Disabled}}) {
    choose<PinyinSelect>(c.index);
    EXPECT_EQ(cell.load().pinyin_search, c.want) << c.index;
  }
  // CenterInView is the starting value, so choosing index 0 first makes a real change and index 1
  // then changes it back.
  choose<LocateSelect>(0);
  EXPECT_EQ(cell.load().double_tap_locate, DoubleTapLocate::WalkToPoint);
  choose<LocateSelect>(1);
  EXPECT_EQ(cell.load().double_tap_locate, DoubleTapLocate::CenterInView);
}

TEST_F(SettingsContent, AReopenedContentShowsTheChangedValues) {
  build();
  // With no settings file yet, these are the defaults. The choices below all differ from them, so
  // a rebuild that ignored the cell would fail.
  EXPECT_EQ(shown<LocateSelect>(), DoubleTapLocate::CenterInView);
  EXPECT_TRUE(only<kgui::CheckboxRaw>().props.checked);
  choose<LocateSelect>(0);
  choose<PinyinSelect>(2);
  only<kgui::CheckboxRaw>().props.on_change(false);
  build();
  EXPECT_EQ(shown<LocateSelect>(), DoubleTapLocate::WalkToPoint);
  EXPECT_EQ(shown<PinyinSelect>(), PinyinSearchMode::Disabled);
  EXPECT_FALSE(only<kgui::CheckboxRaw>().props.checked);
  // Each of these controls stores its change at once, so the file and the value in use agree
  // without a further step.
  EXPECT_EQ(cell.load(), cell.current());
}

TEST_F(SettingsContent, TheSpeedSliderStoresOnlyAtRelease) {
  build();
  auto sliders = widgets_of_type<kgui::Slider>(tree.root());
  ASSERT_FALSE(sliders.empty());
  // Taking the last slider relies on the Game Controls section following Appearance and on no
  // later section having a slider.
  kgui::Slider& speed = *sliders.back();  // the UI scale row may hold its own controls first
  // The default speed of 1.0 on the 0.1 to 5.0 range, about 0.18 along the slider.
  EXPECT_NEAR(speed.props.progress, (1.0f - 0.1f) / 4.9f, 1e-6f);
  kgui::testing::NoAncestors none;
  // Halfway is 0.1 + 0.5 * 4.9 = 2.55. With `done` false the value in use moves to 2.55 while the
  // file still gives 1.0; the same progress with `done` true then has to reach the file.
  speed.props.on_change(0.5f, speed.props.progress, false, speed, none, tree.ctx());
  EXPECT_NEAR(cell.current().key_move_speed, 2.55f, 1e-5f);
  EXPECT_FLOAT_EQ(cell.load().key_move_speed, 1.0f);
  speed.props.on_change(0.5f, 0.5f, true, speed, none, tree.ctx());
  EXPECT_NEAR(cell.load().key_move_speed, 2.55f, 1e-5f);
}

TEST_F(SettingsContent, AboutShowsNameVersionAndBothTexts) {
  build();
  std::vector<std::string> shown;
  // Turns each translated text into "key" or "key:first replacement", such as "330:1.1.0", so the
  // check does not depend on the language. Texts that are not an LcText are passed over.
  for (kgui::TextRaw* t : widgets_of_type<kgui::TextRaw>(tree.root())) {
    if (const auto* s = std::get_if<kgui::UiStr>(&t->props.text)) {
      if (const auto* lc = std::get_if<kgui::LcText>(&s->v)) {
        shown.push_back(std::to_string(lc->key) + (lc->replaces.empty() ? "" : ":" + lc->replaces[0]));
      }
    }
  }
  for (const std::string& want :
       {std::string("262"), std::string("330:1.1.0"), "333:" + about_rights_holder(), "331:" + about_website()}) {
    EXPECT_NE(std::find(shown.begin(), shown.end(), want), shown.end()) << want;
  }
}

TEST_F(SettingsContent, TheColumnIsAtMost620Wide) {
  // The place is 1000 wide, well over the limit, so it is the limit that sets the column's width.
  tree.root().kids.items.push_back(kgui::UiWidgetBox::make<kgui::testing::FixedPlace>(
      kgui::testing::FixedPlaceProps{kgui::Rect{0, 0, 1000, 700}, settings_column(app_settings_widget(cell))}));
  tree.status_pass();
  tree.frame();
  auto limited = widgets_of_type<kgui::LimitedBoxRaw>(tree.root());
  ASSERT_FALSE(limited.empty());
  kgui::UiWidget* column = limited.front()->child();
  ASSERT_NE(column, nullptr);
  // The cell stays locked while its rectangle is read.
  kgui::CellLock lock(column->ui_node().cell());
  const kgui::Rect r = column->ui_node().cell().rect.reactive;
  // Half a unit of slack above 620; the lower bound catches a column that has collapsed, which
  // would satisfy the upper one.
  EXPECT_LE(r.right - r.left, 620.5f);
  EXPECT_GT(r.right - r.left, 100.0f);
}

// Every row label and every About line is laid out with room to show: a label as wide as its text, left of
// its control, an About line as tall as a line. Probed in a dialog-sized column and a narrow one.
TEST_F(SettingsContent, LabelsAndAboutLinesGetTheirSpace) {
  for (const uint32_t width : {640u, 440u}) {
    SCOPED_TRACE(width);
    kgui::testing::TestTree sized(width, 1400);  // measured at the size it is placed at
    sized.root().kids.items.push_back(kgui::UiWidgetBox::make<kgui::testing::FixedPlace>(kgui::testing::FixedPlaceProps{
        kgui::Rect{0, 0, static_cast<float>(width), 1400}, settings_column(app_settings_widget(cell))}));
    sized.status_pass();
    sized.frame();
    // Finds the first text with this key and gives its visible rectangle, so a label that is
    // clipped away measures small even if its own layout is large. No such text gives nullopt,
    // which the callers assert on.
    auto placed = [&](uint32_t key) -> std::optional<kgui::Rect> {
      for (kgui::TextRaw* t : widgets_of_type<kgui::TextRaw>(sized.root())) {
        const auto* s = std::get_if<kgui::UiStr>(&t->props.text);
        const auto* lc = s ? std::get_if<kgui::LcText>(&s->v) : nullptr;
        if (lc && lc->key == key) return kgui::node_placement(t->ui_node(), sized.ctx()).rect.visible;
      }
      return std::nullopt;
    };
    const kgui::Rect slider =
        kgui::node_placement(widgets_of_type<kgui::Slider>(sized.root()).back()->ui_node(), sized.ctx()).rect.visible;
    struct Label {
      uint32_t key;
      const char* name;
    };
    for (const Label& l : {Label{309, "Double-tap Locate"}, Label{276, "Key Move Speed"}, Label{326, "Pinyin search"},
                           Label{328, "input method for search"}}) {
      const std::optional<kgui::Rect> r = placed(l.key);
      ASSERT_TRUE(r) << l.name;
      EXPECT_GT(r->right - r->left, 40) << l.name;
      EXPECT_GT(r->bottom - r->top, 8) << l.name;
    }
    // Dereferenced below without a check of its own: the loop above has already asserted that key
    // 276 is present.
    const std::optional<kgui::Rect> speed = placed(276);
    EXPECT_LE(speed->right, slider.left) << "the label ends before its control";
    for (const Label& l : {Label{330, "Version"}, Label{333, "Copyright"}, Label{331, "Website"}}) {
      const std::optional<kgui::Rect> r = placed(l.key);
      ASSERT_TRUE(r) << l.name;
      EXPECT_GT(r->bottom - r->top, 8) << l.name;
      EXPECT_GT(r->right - r->left, 40) << l.name;
    }
  }
}

}  // namespace app_settings_wg_test
}  // namespace knockrow::gui
