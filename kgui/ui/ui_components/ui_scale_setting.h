#pragma once

// UiScaleSelect: the window's UI zoom as a choice of twelve percentages (50% to 200%). Choosing one applies it
// to the window at once (AppEvent 30 in 1/1024 units) and tells `on_change`; at every place the select shows
// the scale actually in force, so a scale changed elsewhere is shown at the next frame. A scale that is none of
// the twelve (85% say) leaves the previous choice shown.
//
//   UiWidgetBox row = UiScaleSetting::new_boxed(UiScaleSelectProps{
//       .default_value = 1.25f, .on_change = [](float scale) { store(scale); }});
//
// UiScaleSetting is the settings row: the label "Ui scale (zoom)" filling the width, then the select.
// Main thread only, like every widget.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "kgui/ui/ui_widgets/select.h"

namespace kgui {

struct UiScaleSelectProps {
  std::optional<float> default_value;  // 1.0 is 100%
  std::function<void(float)> on_change;
};

// (percentage, label)
using UiScaleItem = std::pair<uint8_t, std::string>;
using UiScaleInner = Select<UiScaleItem, uint8_t>;

// scale x 100 rounded half away from zero, clamped to 0..255.
uint8_t ui_scale_percent(float scale);
// The twelve (percentage, "N%") items, smallest first.
std::vector<UiScaleItem> ui_scale_items();

class UiScaleSelect final : public UiWidget {
 public:
  explicit UiScaleSelect(UiScaleSelectProps props);
  UiScaleSelect(UiScaleSelect&&) = delete;
  static UiWidgetBox new_boxed(UiScaleSelectProps props) { return UiWidgetBox::make<UiScaleSelect>(std::move(props)); }

  UiScaleInner st;
  UiScaleSelectProps props;
  UiNode node = UiNode::create();

  std::string debug() const override;
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return child_; }
  void prepare(UiContextData& ctx) override { visit_child_prepare(st, ctx); }
  void size_rules(UiContextMeta& meta, SizeRuleSink& sink) override { st.size_rules(meta, sink); }
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override {
    return visit_child_measure(st, limits, meta);
  }
  RectPair layout(Rect rect, UiContextData& ctx) override { return visit_child_layout(st, rect, ctx); }
  // Shows the context's UI scale when one of the options has it, then places the select.
  void place(const UiWidgetRect& place, UiContextData& ctx) override;
  void render(UiContextData& ctx) override { visit_child_render(st, ctx); }

 private:
  SelfChild child_{st};
};

struct UiScaleSetting {
  // The row: a horizontal flex of the label (toolkit text 49, taking the free width) and the select.
  static UiWidgetBox new_boxed(UiScaleSelectProps props);
};

}  // namespace kgui
