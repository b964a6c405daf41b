#pragma once

// Sizing a dialog's card to the window:
// - ContentWidth gives its child a width no larger than the safe part of the window less a margin, fitted to
//   the child's natural width and centred in the safe part;
// - the width rules (narrow and wide presets) size a card in a RelativeBox from the window's safe width;
// - the dialog's minimum-width limits feed a LimitedBoxRaw.
//
//   auto fitted = UiWidgetBox::make<ContentWidth>(std::move(card));
//   RelativeBoxProps props{.child = std::move(card), .size = WidthRule::wide()};
//
// All three first turn the offered rectangle around where its width or height is negative and clamp it into
// the safe rectangle (safe_area.h). The margin is 16 in a window at least 480 wide, else 6 (6 also for a NaN
// width); the height offered to the child is the clamped height less 16, and never below 0 (a short window
// or a large inset would make it negative).

#include <string>

#include "kgui/ui/ui_widget/size_rules.h"
#include "kgui/ui/ui_widgets/ui_boxs/single_child_box.h"

namespace kgui {

class ContentWidth final : public UiWidget {
 public:
  explicit ContentWidth(UiWidgetBox child);
  ContentWidth(ContentWidth&&) = delete;

  UiNode node = UiNode::create();
  struct State {
    UiWidgetBox child;
  } st;

  std::string debug() const override;
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return slot_; }
  void prepare(UiContextData& ctx) override;
  // Measures the child unbounded in width for its natural width n, then again at min(safe width - margin, n),
  // centred in the safe width; the second result is the answer. No size rules apply.
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override;
  UiLayoutInfo measure_limited(UiLayoutInfo& limits, UiContextMeta& meta) override { return measure(limits, meta); }
  RectPair layout(Rect rect, UiContextData& ctx) override;
  void place(const UiWidgetRect& place, UiContextData& ctx) override;
  void render(UiContextData& ctx) override;
  void broadcast_message(AnyRef message) override;

 private:
  BoxSlot slot_{st.child};
};

// The measure hook of a RelativeBox that sizes a card from the safe width: width max(min_width, safe width /
// divisor), at most the safe width less the margin and at most the safe width, centred; every value of the
// result rounded to whole units (halves away from zero). The widget is not consulted.
struct WidthRule {
  float divisor = 1;
  float min_width = 0;

  static constexpr WidthRule narrow() { return WidthRule{2, 240}; }
  static constexpr WidthRule wide() { return WidthRule{1.3f, 480}; }

  UiLayoutInfo operator()(UiWidget& widget, UiLayoutInfo offered, const UiContextMeta& meta) const;
};

// A dialog's card is at least 0.7 of a window up to 400 wide, else at least 300 wide; its height is free.
UiBoxLimits dialog_min_width_limits(const UiContextMeta& meta);

}  // namespace kgui
