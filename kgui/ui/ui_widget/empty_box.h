#pragma once

// EmptyBox: the placeholder widget. It has a node and nothing else: it takes no space (0 x 0 at its slot's
// origin), draws nothing and has no children. It is the default content of a slot that the application may
// fill, and the base of popups that draw themselves elsewhere.
//
//   props.child = EmptyBox::new_widget_ref();
//   auto [content, on_close] = EmptyBox::new_boxed();  // with the handler that stands where none was given
//
// A new EmptyBox's node is dirty and tree-changed, so it is linked and laid out in the next frame. Placing it
// stores the placement in its node like any widget; with pointer interest it still asks for a hit rectangle,
// which, being empty, is never registered.

#include <string>
#include <utility>

#include "kgui/ui/ui_widget/ui_widget.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"

namespace kgui {

struct EmptyBoxProps {};

// A handler that does nothing, for a widget setting whose handler was not given.
struct EmptyHandler {
  template <class... Args>
  void operator()(Args&&...) const {}
};

class EmptyBox final : public UiWidget {
 public:
  EmptyBox();
  // A boxed EmptyBox, for a child slot or a widget reference (one type here).
  static UiWidgetBox new_widget_ref();
  // A boxed EmptyBox together with the empty handler.
  static std::pair<UiWidgetBox, EmptyHandler> new_boxed();

  UiNode node;
  EmptyBoxProps props;

  std::string debug() const override;
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return no_children(); }
  // Width and height fixed at 0.
  void size_rules(UiContextMeta& meta, SizeRuleSink& sink) override;
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override;
  RectPair layout(Rect rect, UiContextData& ctx) override;
  void place(const UiWidgetRect& place, UiContextData& ctx) override { place_self(place, ctx); }
};

}  // namespace kgui
