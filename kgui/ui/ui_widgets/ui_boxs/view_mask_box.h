#pragma once

// ViewMaskBox: an invisible, childless widget that fills the area offered to it and hands the events it
// subscribed to to a handler. A popup puts one behind its content to catch taps outside it:
//
//   auto mask = ViewMaskBox::new_boxed(ViewMaskBoxProps{
//       .ev_flags = 0x17,
//       .on_event = [](BoxedWidgetEvent e, ViewMaskBox&, UiWidgetAncestors&, UiContext&) { ... }});
//
// An unbounded offered size measures as the view's size. The handler is taken out of the props while it
// runs, so an event that reaches the box meanwhile finds none and continues unchanged, as it does when no
// handler was given.

#include <functional>
#include <string>

#include "kgui/ui/ui_widget/ui_widget.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"

namespace kgui {

class ViewMaskBox;

struct ViewMaskBoxProps {
  // Interest bits (UiNodeInterest) the box subscribes to.
  uint16_t ev_flags = 0;
  std::function<WidgetEventControl(BoxedWidgetEvent, ViewMaskBox&, UiWidgetAncestors&, UiContext&)> on_event;
};

class ViewMaskBox final : public UiWidget {
 public:
  explicit ViewMaskBox(ViewMaskBoxProps props);
  static UiWidgetBox new_boxed(ViewMaskBoxProps props) { return UiWidgetBox::make<ViewMaskBox>(std::move(props)); }

  UiNode node = UiNode::create();
  ViewMaskBoxProps props;

  std::string debug() const override;
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return no_children(); }
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override;
  void place(const UiWidgetRect& place, UiContextData& ctx) override { place_self(place, ctx); }
  WidgetEventControl on_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors, UiContext& ctx) override;
};

}  // namespace kgui
