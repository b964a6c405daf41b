#pragma once

// Panel: a leaf widget that fills its rectangle with one colour and counts the frame passes it went through,
// for tests of the view root and the frame pipeline.
//
//   auto panel = std::make_shared<kgui::testing::Panel>(Rect{0, 0, 64, 32}, Color{0, 0, 255, 255});
//   ... frames ...
//   EXPECT_EQ(panel->rendered, 1);
//
// It measures to its rectangle's size at the offered position, fills the rectangle layout gave it, and records
// where place found the clip.

#include "kgui/ui/ui_context/render_operations.h"
#include "kgui/ui/ui_widget/ui_widget.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"

namespace kgui::testing {

class Panel final : public UiWidget {
 public:
  Panel(Rect rect, Color color) : rect(rect), color(color) {}

  UiNode node = UiNode::create();
  Rect rect;
  Color color;
  // Marks itself dirty every time it is placed.
  bool dirty_in_place = false;
  int prepared = 0;
  int measured = 0;
  int laid_out = 0;
  int placed = 0;
  int rendered = 0;
  // The rectangle layout gave it and the clip in effect when it was placed.
  Rect laid;
  Rect clip;

  std::string debug() const override { return "Panel"; }
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return no_children(); }
  void prepare(UiContextData&) override { ++prepared; }
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta&) override;
  RectPair layout(Rect r, UiContextData&) override;
  void place(const UiWidgetRect& place, UiContextData& ctx) override;
  void render(UiContextData& ctx) override;
};

}  // namespace kgui::testing
