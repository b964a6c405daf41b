#include "kgui/ui/ui_widgets/ui_boxs/view_mask_box.h"

#include <utility>

#include <fmt/format.h>

namespace kgui {

ViewMaskBox::ViewMaskBox(ViewMaskBoxProps p) : props(std::move(p)) { node.add_interest(props.ev_flags); }

std::string ViewMaskBox::debug() const {
  return fmt::format(
      "ViewMaskBox {{ ui_node: UiNode({:#x}), props: ViewMaskBoxProps {{ ev_flags: {:#x}, on_event: {} }} }}",
      node.id(), props.ev_flags, props.on_event ? "Some(..)" : "None");
}

UiLayoutInfo ViewMaskBox::measure(UiLayoutInfo limits, UiContextMeta& meta) {
  const auto fallback = [](float offered, float view) { return offered == kUnbounded ? view : offered; };
  return UiLayoutInfo{limits.pos, fallback(limits.width, meta.viewport_width),
                      fallback(limits.height, meta.viewport_height)};
}

WidgetEventControl ViewMaskBox::on_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors, UiContext& ctx) {
  if (!props.on_event) return WidgetEventControl::proceed(std::move(event));
  auto handler = std::exchange(props.on_event, nullptr);
  WidgetEventControl result = handler(std::move(event), *this, ancestors, ctx);
  props.on_event = std::move(handler);
  return result;
}

}  // namespace kgui
