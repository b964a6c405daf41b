#pragma once

// SettingRow: one entry of a settings card. It pads its child by 14 units left and right and 10 above and
// below, and while the pointer is over it draws a 2-unit accent line (the theme's Primary at alpha 120) along
// its bottom edge, inset by the padding.
//
//   auto row = UiWidgetBox::make<SettingRow>(UiWidgetBox::make<MyLabelAndSwitch>(...));
//
// The row listens to hover changes (`HoverChange`: byte 0 entered, 1 left) and never consumes them; a change
// of the hovered flag asks for a render-only refresh. Everything else is forwarded to the child.

#include <string>
#include <vector>

#include "kgui/ui/ui_widget/ui_widget.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"
#include "kgui/ui/ui_widgets/ui_boxs/styled_box.h"

namespace kgui {

class SettingRow final : public UiWidget {
 public:
  static constexpr float kPadX = 14;
  static constexpr float kPadY = 10;

  explicit SettingRow(UiWidgetBox child);
  // The usual row: `label` taking the free width, then `control`, centred across, 10 apart.
  static UiWidgetBox new_boxed(UiWidgetBox label, UiWidgetBox control);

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

struct AppSetting {
  // A settings card of `rows`: the rows in a column with a 1-unit separator (the foreground at alpha 24)
  // between each two (n rows give 2n - 1 children), on a box of radius 10 in the background moved 4.5 % toward
  // the foreground, inside a box of radius 11 and padding 1 in the separator's colour: a one-unit outline.
  static UiWidgetBox build_rows(std::vector<UiWidgetBox> rows);
};

// The card of one entry: a styled box of `props` as its only row.
UiWidgetBox single_setting_rows(StyledBoxRawProps props);

}  // namespace kgui
