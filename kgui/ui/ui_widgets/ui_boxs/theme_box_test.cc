#include "kgui/ui/ui_widgets/ui_boxs/theme_box.h"

#include <gtest/gtest.h>

#include "kgui/testing/theme_probe.h"
#include "kgui/ui/ui_widgets/layout_containers/flex_container.h"

namespace kgui {
namespace {

using kgui::testing::boxed_theme_probe;

TEST(ThemeBox, ItsSubtreeSeesTheThemeInEveryPassAndNothingLeaks) {
  UiContextData ctx(400, 300, 1);
  const float base = ctx.meta.get<UiTheme>().text.font_size;
  int calls = 0;
  auto [inside, in_probe] = boxed_theme_probe();
  auto [after, after_probe] = boxed_theme_probe();
  UiWidgetListPair<UiWidgetBox> kids{ThemeBox::new_boxed(
      [&](UiContextMeta& meta) {
        ++calls;
        UiTheme t = meta.get<UiTheme>();
        t.text.font_size = 20;
        meta.provide(t);
      },
      std::move(inside))};
  kids.rest.items.push_back(std::move(after));
  FlexColumnPair column(FlexColumnPair::Props{FlexSettings{}, std::move(kids)});
  kgui::testing::run_passes(column, Rect{0, 0, 400, 300}, ctx);

  std::vector<std::string> passes;
  for (const auto& [pass, theme] : in_probe->seen) {
    passes.push_back(pass);
    EXPECT_EQ(theme.text.font_size, 20) << pass;
  }
  for (const char* pass : {"prepare", "measure", "layout", "place", "render"}) {
    EXPECT_NE(std::find(passes.begin(), passes.end(), pass), passes.end()) << pass;
  }
  ASSERT_FALSE(after_probe->seen.empty());
  for (const auto& [pass, theme] : after_probe->seen) EXPECT_EQ(theme.text.font_size, base) << "sibling: " << pass;
  EXPECT_EQ(ctx.meta.push_log_len(), 0u);
  EXPECT_GE(calls, 5);

  // Measured on its own through measure_limited, the theme is in effect as well.
  ThemeBox& box = *column.children().get_mut(0).as_any().downcast<ThemeBox>();
  in_probe->seen.clear();
  UiLayoutInfo limits{{0, 0}, 100, 100};
  box.measure_limited(limits, ctx.meta);
  ASSERT_EQ(in_probe->seen.size(), 1u);
  EXPECT_EQ(in_probe->seen[0].second.text.font_size, 20);
  EXPECT_EQ(ctx.meta.push_log_len(), 0u);
}

}  // namespace
}  // namespace kgui
