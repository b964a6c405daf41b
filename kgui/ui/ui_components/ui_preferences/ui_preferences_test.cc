/*
 * Mounts the real component in a test window and drives it by taps, checking its layout, its
 * starting values and what a choice writes. Each test gets a temporary data folder through
 * XDG_DATA_HOME, so the store's own functions read and write a file of that test alone. A test
 * that needs stored values must write the file before mount(), because the component reads the
 * store while it is built.
 */
#include "kgui/ui/ui_components/ui_preferences/ui_preferences.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "kdb/testing/temp_dir.h"
#include "kgui/app/window_state.h"
#include "kgui/platform/window_manage/keyed_store.h"
#include "kgui/testing/pinned_font_config.h"
#include "kgui/testing/test_tree.h"
#include "kgui/testing/widget_probes.h"
#include "kgui/text/font/native_font/font_registry.h"
#include "kgui/ui/ui_components/ui_preferences/ui_prefs_store.h"
#include "kgui/ui/ui_components/ui_scale_setting.h"
#include "kgui/ui/ui_context/context_values.h"
#include "kgui/ui/ui_view/ui_view.h"
#include "kgui/ui/ui_widget/node_placement.h"
#include "kgui/ui/ui_widgets/ui_texts/text.h"

namespace kgui {
namespace {

// The component in a window of the test's own, over a preferences file in a data folder of its own.
class UiPreferencesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { set_font_registry_config(testing::pinned_font_config()); }
  // The variable must be set before the file path is asked for, since the path is derived from it.
  // The previous value is kept for TearDown.
  void SetUp() override {
    if (const char* old = getenv("XDG_DATA_HOME")) old_ = old;
    setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    file_ = *KeyedStore::file_in_data_dir(kUiPrefsFile);
  }
  // A variable that was unset before is removed again, not set to an empty text.
  void TearDown() override {
    if (old_) {
      setenv("XDG_DATA_HOME", old_->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
  }
  void mount() {
    tree_.ctx().meta.provide(UiAnimations{.enabled = false});
    tree_.ctx().meta.zoom = 1;
    tree_.root().kids.items.push_back(UiWidgetBox::make<testing::FixedPlace>(
        testing::FixedPlaceProps{Rect{0, 0, 400, 120}, UiPreferences::new_boxed()}));
    tree_.root().node.mark_dirty(true);
    cycle();
    cycle();
  }
  // Runs the status pass and then one frame, so that changes made since the last cycle take
  // effect.
  void cycle() {
    tree_.status_pass();
    tree_.frame();
  }
  // A choice posts an app event instead of changing the window directly, so the tap is followed by
  // deliver() and one more cycle before the test looks at the result.
  void tap(float x, float y) {
    tree_.dispatch_at(testing::tap_event(x, y), x, y, UiNodeInterest::GESTURES);
    cycle();
    tree_.deliver();
    cycle();
  }
  // Opens `select` and taps its option `i`.
  template <class S>
  void choose(S& select, size_t i) {
    // The rectangle is copied out under the cell's lock, and the inner block releases it before
    // the tap is dispatched to the same widget.
    Rect r;
    {
      CellLock lock(select.node.cell());
      r = select.node.cell().rect.reactive;
    }
    tap((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    ASSERT_TRUE(select.st.shown) << "a trigger " << r.right - r.left << " wide";
    const Rect popup = *select.st.options_rect;
    // Aims 2 units below the option's top edge. That top is used as it stands, without adding the
    // popup's own.
    tap((popup.left + popup.right) / 2, select.option_list_mut().st.wg_infos.at(i).top + 2);
    ASSERT_FALSE(select.st.shown);
  }
  // Expects exactly one widget of the type. It returns a reference, so it cannot use the ASSERT
  // macros, which need a void function, and aborts instead.
  template <class W>
  W& find() {
    auto found = testing::widgets_of_type<W>(tree_.root());
    if (found.size() != 1) std::abort();
    return *found[0];
  }

  // Declared before the tree, so it is destroyed after it.
  kdb::testing::TempDir dir_;
  std::optional<std::string> old_;
  std::filesystem::path file_;
  testing::TestTree tree_{400, 300};  // measured at the width the component is placed at
};

// Both rows read label then selector: the labels start at the row's left edge, and the theme selector ends
// the row.
TEST_F(UiPreferencesTest, BothRowsAlignTheirLabelsLeftAndTheirSelectorsEndTheRows) {
  mount();
  // Finds a label by its toolkit text id instead of its wording, so the check does not depend on
  // the language.
  auto label_rect = [&](uint32_t id) {
    for (TextRaw* t : testing::widgets_of_type<TextRaw>(tree_.root())) {
      const auto* s = std::get_if<UiStr>(&t->props.text);
      const auto* lc = s ? std::get_if<LcText>(&s->v) : nullptr;
      if (lc && lc->key == id) return node_placement(t->ui_node(), tree_.ctx()).rect.visible;
    }
    ADD_FAILURE() << "no label " << id;
    return Rect{};
  };
  const Rect theme_label = label_rect(42), scale_label = label_rect(49);
  EXPECT_EQ(theme_label.left, scale_label.left) << "\"Theme color\" starts where \"Ui scale (zoom)\" does";
  EXPECT_NEAR(theme_label.left, 0, 0.5f);
  const Rect theme = node_placement(find<ThemeSelect>().node, tree_.ctx()).rect.reactive;
  EXPECT_NEAR(theme.right, 400, 0.5f) << "the selector ends the row";
  const Rect scale = node_placement(find<UiScaleSelect>().node, tree_.ctx()).rect.reactive;
  EXPECT_NEAR(scale.right, 400, 0.5f) << "the scale selector ends its row";
  EXPECT_GT(scale.right - scale.left, 20) << "and keeps its width";
}

TEST_F(UiPreferencesTest, TheRowsStartFromTheStoredChoices) {
  // Each value is itself JSON text inside a string: key 0 is the scale, key 1 the theme, whose
  // inner quotes are therefore escaped.
  std::ofstream(file_) << R"({"0":"1.25","1":"\"Dark\""})";
  mount();
  ThemeSelect& theme = find<ThemeSelect>();
  EXPECT_EQ(theme.items(), (std::vector<uint8_t>{2, 0, 1})) << "Auto, Light, Dark";
  // The selected row, not the stored byte: Dark is byte 1 but sits at row 2.
  EXPECT_EQ(theme.st.selected, 2u) << "Dark";
  EXPECT_EQ(find<UiScaleSelect>().props.default_value, 1.25f);
}

TEST_F(UiPreferencesTest, AChoiceChangesTheWindowAndWritesTheStoreOnce) {
  mount();
  ThemeSelect& theme = find<ThemeSelect>();
  EXPECT_EQ(theme.st.selected, 0u) << "nothing stored: Auto";
  choose(theme, 2);  // Dark
  EXPECT_EQ(saved_theme_choice(), ThemeChoice::Dark);
  EXPECT_EQ(tree_.window->lock.lock()->theme_pref, 1) << "the window took the dark theme";
  // The file time is compared because saving the same choice again would leave the same content.
  const auto written = std::filesystem::last_write_time(file_);
  choose(theme, 2);  // the same again: the store is not rewritten
  EXPECT_EQ(std::filesystem::last_write_time(file_), written);

  UiScaleSelect& scale = find<UiScaleSelect>();
  // The scale widget keeps its select in st, so that inner select is what gets tapped.
  choose(scale.st, 9);  // 150%
  EXPECT_EQ(saved_ui_scale(), 1.5f);
  EXPECT_FLOAT_EQ(tree_.ctx().meta.zoom, 1.5f) << "the window's scale";
  EXPECT_EQ(saved_theme_choice(), ThemeChoice::Dark) << "the other key kept";
}

}  // namespace
}  // namespace kgui
