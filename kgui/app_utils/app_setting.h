#pragma once

// SettingRow: one entry of a settings card. It pads its child by 14 units left and right and 10 above and
// below, and while the pointer is over it draws a 2-unit accent line (the theme's Primary at alpha 120) along
// its bottom edge, inset by the padding.
//
//   auto row = UiWidgetBox::make<SettingRow>(UiWidgetBox::make<MyLabelAndSwitch>(...));
//
// The row listens to hover changes (event kind 12: byte 0 entered, 1 left) and never consumes them; a change
// of the hovered flag asks for a render-only refresh. Everything else is forwarded to the child.

#include <string>

#include "kgui/ui/ui_widget/ui_widget.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"

namespace kgui {

class SettingRow final : public UiWidget {
 public:
  static constexpr float kPadX = 14;
  static constexpr float kPadY = 10;

  explicit SettingRow(UiWidgetBox child);

  UiNode node;
  bool hovered = false;
  BoxChild ch;
  // Where the hover line goes: set by each place pass; left <= right even for a row narrower than the padding.
  Rect line_rect;

  std::string debug() const override;
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return ch; }
  void prepare(UiContextData& ctx) override;
  // The child's rules, widened by the padding: width rules by 28, height rules by 20.
  void size_rules(UiContextMeta& meta, SizeRuleSink& sink) override;
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override;
  RectPair layout(Rect rect, UiContextData& ctx) override;
  void place(const UiWidgetRect& place, UiContextData& ctx) override;
  void render(UiContextData& ctx) override;
  WidgetEventControl on_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors, UiContext& ctx) override;
  void broadcast_message(AnyRef message) override { ch.child.broadcast_message(message); }
};

}  // namespace kgui
