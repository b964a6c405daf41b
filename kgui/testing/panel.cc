/*
 * A leaf that keeps the rectangle layout gives it and fills that one in render, so layout must
 * come first.
 */
#include "kgui/testing/panel.h"

namespace kgui::testing {

UiLayoutInfo Panel::measure(UiLayoutInfo limits, UiContextMeta&) {
  ++measured;
  // The limits' size is ignored, so a panel can measure larger than the space offered.
  return UiLayoutInfo{limits.pos, rect.right - rect.left, rect.bottom - rect.top};
}

RectPair Panel::layout(Rect r, UiContextData&) {
  ++laid_out;
  laid = r;
  return RectPair{r, r};
}

void Panel::place(const UiWidgetRect& place, UiContextData& ctx) {
  ++placed;
  place_self(place, ctx);
  clip = ctx.current_clip();
  if (dirty_in_place) node.mark_dirty(false);
}

void Panel::render(UiContextData& ctx) {
  ++rendered;
  ctx.push_rect(laid, color);
}

}  // namespace kgui::testing
