/*
 * Tests the rounding of scales to percentages, the choice a select shows, and what choosing an
 * option does. ScaleStage puts one select at a fixed rectangle in a test tree and runs a status
 * pass and a frame per cycle, so that a test can change the zoom or send input and look at the
 * result. Posted events collect in the tree's sink: the tap test takes them out and inspects them,
 * while the click test delivers them so that the zoom really changes.
 */
#include "kgui/ui/ui_components/ui_scale_setting.h"

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kgui/app_event/app_event.h"
#include "kgui/testing/pinned_font_config.h"
#include "kgui/testing/test_tree.h"
#include "kgui/testing/widget_probes.h"
#include "kgui/testing/window_events.h"
#include "kgui/text/font/native_font/font_registry.h"
#include "kgui/ui/ui_context/context_values.h"

namespace kgui {
namespace {

using kgui::testing::TestTree;

class UiScaleSelectTest : public ::testing::Test {
 protected:
  // Set once for the suite, before a test builds a widget that lays out text.
  static void SetUpTestSuite() { set_font_registry_config(kgui::testing::pinned_font_config()); }
};

// The label of the chosen option, or "" when none is chosen.
std::string chosen_label(UiScaleSelect& s) {
  if (!s.st.st.selected) return "";
  return s.st.items().at(*s.st.st.selected).second;
}

TEST(UiScalePercent, RoundsHalfAwayFromZeroAndClamps) {
  // 0.665 becomes 66.5 and rounds to 67, 0.005 becomes 0.5 and rounds to 1; 3.0 and -0.5 leave the
  // byte range and stop at its ends, and NaN counts as 0.
  const struct {
    float scale;
    int percent;
  } cases[] = {{1.0f, 100}, {0.999f, 100}, {1.05f, 105}, {0.665f, 67},
               {0.005f, 1}, {3.0f, 255},   {-0.5f, 0},   {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const auto& c : cases) EXPECT_EQ(ui_scale_percent(c.scale), c.percent) << c.scale;
  std::vector<std::string> labels;
  for (const UiScaleItem& item : ui_scale_items()) labels.push_back(item.second);
  EXPECT_EQ(labels, (std::vector<std::string>{"50%", "67%", "75%", "80%", "90%", "100%", "110%", "125%", "133%", "150%",
                                              "175%", "200%"}));
}

TEST_F(UiScaleSelectTest, TheDefaultValueChoosesTheMatchingPercentageOrNothing) {
  // Rounding comes before the lookup: 0.999 finds 100%, but 0.85 and 1.05 give 85 and 105, which
  // no item has, so nothing is chosen.
  const struct {
    std::optional<float> value;
    const char* label;
  } cases[] = {{1.0f, "100%"}, {1.1f, "110%"}, {0.85f, ""}, {0.999f, "100%"}, {1.05f, ""}, {std::nullopt, ""}};
  for (const auto& c : cases) {
    UiScaleSelect s(UiScaleSelectProps{.default_value = c.value});
    EXPECT_EQ(chosen_label(s), c.label) << (c.value ? *c.value : -1);
  }
}

// A UiScaleSelect placed in a window whose UI scale is `zoom`; on_change calls are logged.
struct ScaleStage {
  TestTree tree;
  UiScaleSelect* select = nullptr;
  std::vector<float> changes;

  // The on_change callback captures this, so a stage has to stay where it was built while its tree
  // lives.
  explicit ScaleStage(float zoom, std::optional<float> default_value) {
    tree.ctx().meta.provide(UiAnimations{.enabled = false});
    tree.ctx().meta.zoom = zoom;
    auto w = std::make_unique<UiScaleSelect>(
        UiScaleSelectProps{.default_value = default_value, .on_change = [this](float s) { changes.push_back(s); }});
    // The raw pointer is taken before the widget moves into the tree, which owns it from then on.
    select = w.get();
    tree.root().kids.items.push_back(UiWidgetBox::make<kgui::testing::FixedPlace>(
        kgui::testing::FixedPlaceProps{Rect{100, 100, 200, 120}, UiWidgetBox(std::move(w))}));
    tree.root().node.mark_dirty(true);
    cycle();
  }
  void cycle() {
    tree.status_pass();
    tree.frame();
  }
  void tap(float x, float y) {
    tree.dispatch_at(kgui::testing::tap_event(x, y), x, y, UiNodeInterest::GESTURES);
    cycle();
  }
};

TEST_F(UiScaleSelectTest, FromTheFirstPlaceOnTheChoiceFollowsTheWindowsScale) {
  ScaleStage s(1.0f, 2.0f);
  EXPECT_EQ(chosen_label(*s.select), "100%") << "the window's scale, not the default value";
  s.tree.ctx().meta.zoom = 1.5f;  // changed elsewhere
  // The zoom is a plain value here, so the node is marked dirty by hand to have the next frame
  // place the select again; place is where the zoom is read.
  s.select->node.mark_dirty(false);
  s.cycle();
  EXPECT_EQ(chosen_label(*s.select), "150%");
  s.tree.ctx().meta.zoom = 0.85f;  // none of the twelve: the last choice stays
  s.select->node.mark_dirty(false);
  s.cycle();
  EXPECT_EQ(chosen_label(*s.select), "150%");
}

TEST_F(UiScaleSelectTest, Choosing67PercentPosts686AndCallsOnChange) {
  ScaleStage s(1.0f, std::nullopt);
  // Discards what building the stage posted, so that the events taken at the end come from the two
  // taps.
  s.tree.sink.take();
  s.tap(150, 110);
  ASSERT_TRUE(s.select->st.st.shown);
  auto& list = s.select->st.option_list_mut();
  const Rect popup = *s.select->st.st.options_rect;
  // Row 1 is 67%, as the items start with 50%; the tap lands 2 units below the row's top, halfway
  // across the popup.
  const float y = list.st.wg_infos.at(1).top + 2;
  s.tap((popup.left + popup.right) / 2, y);
  EXPECT_EQ(s.changes, (std::vector<float>{0.67f}));
  std::vector<uint32_t> posted;
  for (kgui::testing::CapturedEvent& e : s.tree.sink.take()) {
    if (auto* scale = e.event.get<ev::SetUiScale>()) {
      posted.push_back(scale->scale);
      EXPECT_EQ(scale->root, s.select->node.root());
    }
  }
  // 0.67 x 1024 is 686.08, posted as 686.
  EXPECT_EQ(posted, (std::vector<uint32_t>{686}));
}

// Mouse clicks through the window's event handling: one on the trigger opens the list, one on the row "150%"
// sets the window's scale to 1.5, which the trigger then shows, and tells on_change.
TEST_F(UiScaleSelectTest, ClickingTheTriggerAndARowScalesTheWindow) {
  ScaleStage s(1.0f, std::nullopt);
  s.cycle();  // the choice made at the first place reaches the trigger's slot at the next update pass
  std::vector<TextRaw*> shown = kgui::testing::widgets_of_type<TextRaw>(*s.select);
  ASSERT_EQ(shown.size(), 1u) << "the trigger's label only while the list is closed";
  ASSERT_TRUE(kgui::testing::click_middle(s.tree, shown[0]->ui_node()));
  s.cycle();
  ASSERT_TRUE(s.select->st.st.shown);

  // The open list's widgets hang under the select's options, so the search starts there and picks
  // the row by its label text.
  TextRaw* row = nullptr;
  for (TextRaw* t : kgui::testing::widgets_of_type<TextRaw>(s.select->st.st.options.held())) {
    const auto* label = std::get_if<std::string>(&std::get<UiStr>(t->props.text).v);
    if (label && *label == "150%") row = t;
  }
  ASSERT_NE(row, nullptr);
  ASSERT_TRUE(kgui::testing::click_middle(s.tree, row->ui_node()));
  s.tree.deliver();  // the window applies the posted scale
  s.cycle();
  EXPECT_EQ(s.tree.ctx().meta.zoom, 1.5f);
  EXPECT_EQ(s.changes, (std::vector<float>{1.5f}));
  EXPECT_FALSE(s.select->st.st.shown) << "a choice closes the list";
  EXPECT_EQ(chosen_label(*s.select), "150%");
}

TEST_F(UiScaleSelectTest, TheSettingRowPutsTheLabelBeforeTheSelect) {
  UiWidgetBox row = UiScaleSetting::new_boxed(UiScaleSelectProps{.default_value = 1.25f});
  ASSERT_EQ(row.children().len(), 2u);
  EXPECT_TRUE(row.children().get_mut(0).as_any().downcast<Expand>());
  UiScaleSelect* select = row.children().get_mut(1).as_any().downcast<UiScaleSelect>();
  ASSERT_TRUE(select);
  EXPECT_EQ(chosen_label(*select), "125%");
  auto texts = kgui::testing::widgets_of_type<TextRaw>(row.children().get_mut(0));
  ASSERT_EQ(texts.size(), 1u);
  // The label holds a text key and not a finished string, so the variant is opened down to LcText
  // before the number is compared.
  const UiStr* text = std::get_if<UiStr>(&texts[0]->props.text);
  ASSERT_TRUE(text);
  const LcText* key = std::get_if<LcText>(&text->v);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->key, 49u);
}

}  // namespace
}  // namespace kgui
