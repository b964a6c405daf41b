#include "kgui/ui/ui_widgets/updater_widget/slider_updater.h"

namespace kgui {

RectPair UpdaterLayout<Slider>::layout(Slider& slider, Rect rect, UiContextData& ctx) {
  const RectPair own = slider.layout(rect, ctx);
  const Rect& r = own.taken;
  const float half = slider.props.thumb_size.width / 2;
  // The thumb's centre runs from one end of the bar to the other; a bar shorter than the thumb is one point.
  float lo = r.left + half;
  float hi = r.right - half;
  if (!(lo <= hi)) lo = hi = (r.left + r.right) / 2;
  constexpr float kGrow = 2;
  return RectPair{r, Rect{lo - half - kGrow, r.top - kGrow, hi + half + kGrow, r.bottom + kGrow}};
}

}  // namespace kgui
