/*
 * Logs the theme each pass sees, and drives a widget through prepare, measure, layout, place and
 * render in that order. Each override appends to one shared list, so an entry's position tells
 * when its pass ran.
 */
#include "kgui/testing/theme_probe.h"

#include <algorithm>

#include "kgui/ui/ui_widget/size_rules.h"

namespace kgui::testing {

void ThemeProbe::prepare(UiContextData& ctx) { seen.emplace_back("prepare", ctx.meta.get<UiTheme>()); }

UiLayoutInfo ThemeProbe::measure(UiLayoutInfo limits, UiContextMeta& meta) {
  seen.emplace_back("measure", meta.get<UiTheme>());
  return UiLayoutInfo{limits.pos, std::min(limits.width, natural.width), std::min(limits.height, natural.height)};
}

RectPair ThemeProbe::layout(Rect rect, UiContextData& ctx) {
  seen.emplace_back("layout", ctx.meta.get<UiTheme>());
  return RectPair{rect, rect};
}

void ThemeProbe::place(const UiWidgetRect& place, UiContextData& ctx) {
  seen.emplace_back("place", ctx.meta.get<UiTheme>());
  place_self(place, ctx);
}

void ThemeProbe::render(UiContextData& ctx) { seen.emplace_back("render", ctx.meta.get<UiTheme>()); }

std::pair<UiWidgetBox, ThemeProbe*> boxed_theme_probe() {
  auto probe = std::make_unique<ThemeProbe>();
  // Taken before the move empties `probe`; it owns nothing and is usable only while the box keeps
  // the widget.
  ThemeProbe* seen = probe.get();
  return {UiWidgetBox(std::move(probe)), seen};
}

void run_passes(UiWidget& w, Rect rect, UiContextData& ctx) {
  w.prepare_wrapper(ctx);
  UiLayoutInfo limits = limits_of(rect);
  // The measured size is dropped: layout gets the full `rect`, even if the widget measured
  // smaller.
  w.measure_limited(limits, ctx.meta);
  const RectPair laid = w.layout_wrapper(rect, ctx);
  w.place_wrapper(placement_of(laid), ctx);
  w.render_wrapper(ctx);
}

}  // namespace kgui::testing
