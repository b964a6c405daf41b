#pragma once

// Boxes that change how their child takes part in sizing:
// - FlexedBox makes its child a flex item of weight `flex`, optionally shrinkable;
// - Expand takes all the space offered on the `expand` axes and can hand the whole laid-out space to its
//   child on the `force_expand` axes;
// - Center centres its child in the rectangle it is given (cutting a larger child to it).
//
//   auto grow = UiWidgetBox::make<Expand>(ExpandProps{.expand = Axes::HORIZONTAL, .flex = 1, .child = label});
//
// Expand and Center pass their child's rules through the expand filter: on an expanded axis the child keeps
// its minimum but never caps the parent.

#include <optional>
#include <string>
#include <utility>

#include "kgui/ui/ui_widgets/ui_boxs/single_child_box.h"

namespace kgui {

// Forwards the rules one at a time, dropping the reserved kind and, on the axes in `expand`, the exact and
// maximum rules.
class ExpandFilterSink final : public SizeRuleSink {
 public:
  ExpandFilterSink(SizeRuleSink& inner, uint8_t expand) : inner_(inner), expand_(expand) {}
  void rules(std::span<const SizeRule> rules) override;

 private:
  SizeRuleSink& inner_;
  uint8_t expand_;
};

struct FlexedBoxShrink {
  uint8_t axes = 0;
  float value = 0;
};

struct FlexedBoxProps {
  float flex = 1;
  // When set, replaces any shrink of the child.
  std::optional<FlexedBoxShrink> shrink;
  UiWidgetBox child;
};

class FlexedBox final : public SingleChildBox<FlexedBoxProps> {
 public:
  using SingleChildBox::SingleChildBox;
  std::string debug() const override;
  AnyRef as_any() override { return AnyRef::of(*this); }
  // The child's rules without its Flex (and without its Shrink when the box has one), then Flex, then Shrink.
  void size_rules(UiContextMeta& meta, SizeRuleSink& sink) override;
};

struct ExpandProps {
  // Axes on which the box measures to all the space offered.
  uint8_t expand = 0;
  // Axes on which the child is laid out in the whole rectangle.
  uint8_t force_expand = 0;
  float flex = 1;
  UiWidgetBox child;
};

class Expand final : public SingleChildBox<ExpandProps> {
 public:
  using SingleChildBox::SingleChildBox;
  // The child's rectangle: its measured size until layout replaces it with the child's layout result.
  RectPair child_rects;

  std::string debug() const override;
  AnyRef as_any() override { return AnyRef::of(*this); }
  void size_rules(UiContextMeta& meta, SizeRuleSink& sink) override;
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override;
  RectPair layout(Rect rect, UiContextData& ctx) override;
  void place(const UiWidgetRect& place, UiContextData& ctx) override;
};

struct CenterProps {
  uint8_t expand = 0;
  UiWidgetBox child;
};

class Center final : public SingleChildBox<CenterProps> {
 public:
  using SingleChildBox::SingleChildBox;
  Size child_size;
  RectPair child_rects;

  std::string debug() const override;
  AnyRef as_any() override { return AnyRef::of(*this); }
  void size_rules(UiContextMeta& meta, SizeRuleSink& sink) override;
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override;
  RectPair layout(Rect rect, UiContextData& ctx) override;
  void place(const UiWidgetRect& place, UiContextData& ctx) override;
};

}  // namespace kgui
