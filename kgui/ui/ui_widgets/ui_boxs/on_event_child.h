#pragma once

// OnEventChild: an invisible leaf that takes all the space offered to it and hands the events it receives to
// its parent. A container that wants the events over part of its area puts one there and subscribes the
// child's node to the kinds it wants:
//
//   auto area = UiWidgetBox::make<OnEventChild>();
//   area.ui_node().add_interest(UiNodeInterest::POINTER);   // the parent's on_event sees these
//
// An OnEventChild with no parent receiving an event is a broken invariant: the program stops.

#include <string>

#include "kgui/ui/ui_widget/ui_widget.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"

namespace kgui {

class OnEventChild final : public UiWidget {
 public:
  UiNode node = UiNode::create();

  std::string debug() const override;
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return no_children(); }
  // The offered rectangle turned the right way round: an unbounded size stays unbounded.
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override;
  void place(const UiWidgetRect& place, UiContextData& ctx) override { place_self(place, ctx); }
  // The parent's answer to the same event, with the ancestors above the parent.
  WidgetEventControl on_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors, UiContext& ctx) override;
};

}  // namespace kgui
