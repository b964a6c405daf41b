/*
 * Fills the limits it is offered and passes an event on to the next ancestor, whose answer becomes
 * its own.
 */
#include "kgui/ui/ui_widgets/ui_boxs/on_event_child.h"

#include <fmt/format.h>

#include "kgui/ui/ui_widget/size_rules.h"
#include "klib/macros/fatal.h"

namespace kgui {

std::string OnEventChild::debug() const { return fmt::format("OnEventChild {{ ui_node: UiNode({:#x}) }}", node.id()); }

UiLayoutInfo OnEventChild::measure(UiLayoutInfo limits, UiContextMeta&) { return limits_of(rect_of(limits)); }

WidgetEventControl OnEventChild::on_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors, UiContext& ctx) {
  UiWidget* parent = ancestors.next();
  // Must come before the call below, which dereferences `parent` and gives the event away.
  if (parent == nullptr) klib::fatal("internal error: entered unreachable code: Widget: OnEventChild without a parent");
  return parent->on_event(std::move(event), ancestors, ctx);
}

}  // namespace kgui
