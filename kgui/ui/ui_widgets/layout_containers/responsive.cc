/*
 * Supplies the untemplated parts of the wrapper: the detaching deletion of its child, the fatal
 * stop and a callback that sets dialog padding.
 */
#include "kgui/ui/ui_widgets/layout_containers/responsive.h"

#include "klib/macros/fatal.h"

namespace kgui {

void DetachOnDrop::operator()(UiWidget* widget) const {
  // The node belongs to the widget, so it must detach before the deletion.
  if (const UiNode& node = widget->ui_node()) node.detach();
  delete widget;
}

void responsive_detail::missing_child() { klib::fatal("Responsive: a pass found no child"); }

std::function<bool(Responsive<StyledBoxRaw>&, UiWidgetAncestors&, UiContext&)> dialog_padding_callback(bool wide) {
  return [wide](Responsive<StyledBoxRaw>& self, UiWidgetAncestors&, UiContext& ctx) {
    if (!self.props.child) return false;
    const float side = wide || ctx.meta.viewport_width >= 480 ? 12.0f : 0.0f;
    const BoxInsets want{8, side, 8, side};
    BoxInsets& padding = self.props.child->props.padding;
    if (!(padding == want)) {
      padding = want;
      self.node.mark_dirty(true);
    }
    // The wrapper was marked above, so true would only mark it again.
    return false;
  };
}

}  // namespace kgui
