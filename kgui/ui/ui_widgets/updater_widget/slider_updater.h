#pragma once

// The updater instance of Slider: a wrapped slider reports as its painted bounds the box the thumb travels
// in (the bar's ends widened by half the thumb, whole height of the row) grown by 2 on every side, so that
// the thumb's hover shadow is inside what its parent clips and refreshes.
//
//   auto wrapper = std::make_unique<SliderUpdater>(std::in_place, std::move(props));
//   wrapper->apply_value = [](Slider& s, float progress) { s.set_progress(progress); };

#include "kgui/ui/ui_widgets/bar_widgets/slider.h"
#include "kgui/ui/ui_widgets/updater_widget/updater_widget.h"

namespace kgui {

template <>
struct UpdaterLayout<Slider> {
  static RectPair layout(Slider& slider, Rect rect, UiContextData& ctx);
};

// A slider whose progress is set from other threads.
using SliderUpdater = UpdaterWidget<Slider, float>;

}  // namespace kgui
