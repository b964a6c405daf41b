#pragma once

// Boxes that constrain their child's size:
// - SizedBoxRaw has a fixed size; its child is measured, laid out and placed only when the box is placed,
//   in the box's rectangle;
// - LimitedBoxRaw keeps its child within `UiBoxLimits`, fixed or computed from the context at every use
//   (for example from the window width).
//
//   auto box = UiWidgetBox::make<LimitedBoxRaw>(LimitedBoxRawProps{
//       .limits = [](const UiContextMeta& m) { return UiBoxLimits{{0, m.viewport_width * 0.5f}, {}}; },
//       .child = std::move(card)});

#include <functional>
#include <string>
#include <variant>

#include "kgui/ui/ui_widgets/ui_boxs/single_child_box.h"

namespace kgui {

struct SizedBoxRawProps {
  Size size;
  UiWidgetBox child;
};

class SizedBoxRaw final : public SingleChildBox<SizedBoxRawProps> {
 public:
  using SingleChildBox::SingleChildBox;
  std::string debug() const override;
  AnyRef as_any() override { return AnyRef::of(*this); }
  void size_rules(UiContextMeta& meta, SizeRuleSink& sink) override;
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override;
  // Narrows the limits to the size (they never widen), yet measures to the size.
  UiLayoutInfo measure_limited(UiLayoutInfo& limits, UiContextMeta& meta) override;
  RectPair layout(Rect rect, UiContextData& ctx) override { return RectPair{rect, rect}; }
  void place(const UiWidgetRect& place, UiContextData& ctx) override;
};

using LimitedBoxLimits = std::variant<UiBoxLimits, std::function<UiBoxLimits(const UiContextMeta&)>>;

struct LimitedBoxRawProps {
  LimitedBoxLimits limits;
  UiWidgetBox child;
};

class LimitedBoxRaw final : public SingleChildBox<LimitedBoxRawProps> {
 public:
  using SingleChildBox::SingleChildBox;
  std::string debug() const override;
  AnyRef as_any() override { return AnyRef::of(*this); }
  // The limits, narrowed by the child's width and height rules, as rules; the child's other rules pass on.
  void size_rules(UiContextMeta& meta, SizeRuleSink& sink) override;
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override;
  UiLayoutInfo measure_limited(UiLayoutInfo& limits, UiContextMeta& meta) override;

  UiBoxLimits resolve(const UiContextMeta& meta) const;

 private:
  // The limits narrowed by the child's width and height rules; its other rules go to `passed`.
  UiBoxLimits narrowed_by_child(UiContextMeta& meta, SizeRuleSink& passed);
};

}  // namespace kgui
