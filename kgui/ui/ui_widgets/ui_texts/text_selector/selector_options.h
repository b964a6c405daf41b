#pragma once

// SelectorOptions: the floating bar of a TextSelector: a rounded box holding short labels side by side ("Copy",
// "Cut"...). A tap on a label sends `OptionChosen` with its key to the selector's owner. The selector measures
// the bar and decides where it goes (`options_bar_rect`); the bar lays its labels out inside that rectangle.
// Labels are drawn at least 13 units high whatever the theme's text size. Main thread only.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kgui/ui/ui_context/box_style.h"
#include "kgui/ui/ui_widget/ui_widget.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"
#include "kgui/ui/ui_widgets/ui_texts/text.h"
#include "kgui/ui/ui_widgets/ui_texts/text_selector/selector_event.h"

namespace kgui {

// The bar's size around labels of the given sizes: 12 units of margin left and right, 8 above and below,
// 8 between two labels.
Size options_bar_size(std::span<const Size> labels);

// Where the bar of `bar` size goes for handles with caret rectangles `hited`: above the handles' zones when it
// fits inside the safe area (6 units in from its edges), else below them, else centred on them; horizontally
// centred on the zones and held inside the safe area (a bar wider than it ends at its right edge).
Rect options_bar_rect(const UiContextMeta& meta, const Rect (&hited)[2], Size bar);

class SelectorOptions final : public UiWidget {
 public:
  explicit SelectorOptions(std::span<const SelectorOptionSpec> options);

  UiNode node = UiNode::create();
  VecChildren<TextRaw> texts;  // one label per option, in display order
  std::vector<uint8_t> keys;   // the options' keys, in the same order
  std::vector<Size> ch_sizes;  // the labels' sizes from the last measure
  BoxStyle style;

  std::string debug() const override;
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return texts; }
  void apply_context(UiContextMeta& meta, ContextPhase phase) override { meta.push_min_font_13(); }
  void prepare(UiContextData& ctx) override;
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override;
  void place(const UiWidgetRect& place, UiContextData& ctx) override;
  void render(UiContextData& ctx) override;
  // A tap on a label (or in the 8-unit slack around it) chooses it; every event is consumed.
  WidgetEventControl on_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors, UiContext& ctx) override;
  void broadcast_message(AnyRef message) override;
};

}  // namespace kgui
