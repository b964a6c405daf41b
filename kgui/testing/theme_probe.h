#pragma once

// ThemeProbe: a leaf that records the UiTheme in effect at each of its passes, for tests of widgets that
// provide themes to their subtree. It measures to what it is offered, capped at `natural`.
//
//   auto [box, probe] = boxed_theme_probe();
//   ... passes ...
//   for (auto& [pass, theme] : probe->seen) EXPECT_EQ(theme.text.font_size, 16) << pass;

#include <string>
#include <utility>
#include <vector>

#include "kgui/ui/theme/ui_theme.h"
#include "kgui/ui/ui_widget/ui_widget.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"

namespace kgui::testing {

class ThemeProbe final : public UiWidget {
 public:
  UiNode node = UiNode::create();
  Size natural{40, 20};
  // ("prepare" | "measure" | "layout" | "place" | "render", the theme then), in pass order.
  std::vector<std::pair<std::string, UiTheme>> seen;

  std::string debug() const override { return "ThemeProbe"; }
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return no_children(); }
  void prepare(UiContextData& ctx) override;
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override;
  RectPair layout(Rect rect, UiContextData& ctx) override;
  void place(const UiWidgetRect& place, UiContextData& ctx) override;
  void render(UiContextData& ctx) override;
};

std::pair<UiWidgetBox, ThemeProbe*> boxed_theme_probe();

// Runs the five passes on `w` within `rect`, as a window's frame does.
void run_passes(UiWidget& w, Rect rect, UiContextData& ctx);

}  // namespace kgui::testing
