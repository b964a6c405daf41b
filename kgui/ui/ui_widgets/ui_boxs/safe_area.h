#pragma once

// The safe rectangle (the window's area outside the safe-area insets) and the boxes that keep content in it:
// - SafeAreaRaw measures and lays out its child only inside the safe rectangle;
// - DialogScaleRegion passes everything to its child and remembers where it was placed, so that the dialog
//   around it can grow its open and close transition from that region.
//
//   UiWidgetBox page = SafeArea::new_boxed(std::move(content));
//
// Clamping an interval into bounds keeps the part inside them; an interval that lies wholly outside
// collapses to its own end nearest to the bounds (a strip above the safe area becomes an empty strip at its
// bottom, never a rectangle turned inside out).

#include <string>

#include "kgui/ui/ui_context/ui_context_meta.h"
#include "kgui/ui/ui_widgets/ui_boxs/single_child_box.h"

namespace kgui {

struct Interval {
  float lo = 0;
  float hi = 0;
  friend bool operator==(const Interval&, const Interval&) = default;
};

// [clamp(bounds.lo, lo, hi), clamp(bounds.hi, lo, hi)]; an interval given high end first is not reordered.
Interval clamp_interval(Interval v, Interval bounds);

// The window's area outside the safe-area insets, in the view's coordinates (the view offset included).
Rect safe_rect(const UiContextMeta& meta);

struct SafeAreaRawProps {
  UiWidgetBox child;
};

class SafeAreaRaw final : public SingleChildBox<SafeAreaRawProps> {
 public:
  using SingleChildBox::SingleChildBox;
  // The child inside a select region (all text in a safe area selectable as one range) unless it already is
  // one or `keep` is set.
  static UiWidgetBox new_boxed(UiWidgetBox child, bool keep);

  std::string debug() const override;
  AnyRef as_any() override { return AnyRef::of(*this); }
  // The child measured in the offered rectangle clamped into the safe rectangle.
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override;
  RectPair layout(Rect rect, UiContextData& ctx) override;
};

struct SafeArea {
  static UiWidgetBox new_boxed(UiWidgetBox child) { return SafeAreaRaw::new_boxed(std::move(child), false); }
};

struct DialogScaleRegionProps {
  UiWidgetBox child;
};

class DialogScaleRegion final : public SingleChildBox<DialogScaleRegionProps> {
 public:
  using SingleChildBox::SingleChildBox;
  // The last placement; all zero until the first.
  UiWidgetRect rects;

  std::string debug() const override;
  AnyRef as_any() override { return AnyRef::of(*this); }
  void place(const UiWidgetRect& place, UiContextData& ctx) override;
};

}  // namespace kgui
