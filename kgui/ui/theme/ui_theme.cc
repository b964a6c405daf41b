/*
 * Holds the two built-in palettes and the names of the theme types. A palette is filled field by
 * field, and a single test for Light picks between the two values, so any other type gets the dark
 * ones.
 */
#include "kgui/ui/theme/ui_theme.h"

namespace kgui {

std::string_view debug_text(ThemeType ty) { return ty == ThemeType::Light ? "Light" : "Dark"; }

UiTheme UiTheme::of(ThemeType ty) {
  const bool light = ty == ThemeType::Light;
  UiTheme t;
  t.ty = ty;
  // The dark palette keeps its light tint in pri_dark and its dark shade in pri_light.
  t.pri_color = light ? Color{25, 118, 210, 255} : Color{2, 119, 189, 255};
  t.pri_dark = light ? Color{13, 71, 161, 255} : Color{225, 245, 254, 255};
  t.pri_light = light ? Color{227, 242, 253, 255} : Color{1, 87, 155, 255};
  t.shadow = light ? Color{0, 0, 0, 100} : Color{255, 255, 255, 100};
  t.base_color = light ? ContrastedColor{{255, 255, 255, 255}, {0, 0, 0, 255}}
                       : ContrastedColor{{66, 66, 66, 255}, {255, 255, 255, 255}};
  t.error_color = light ? Color{176, 0, 32, 255} : Color{224, 40, 32, 255};
  t.last_bg = light ? Color{255, 255, 255, 255} : Color{0, 0, 0, 255};
  // The scrollbar and the radius are the same in both palettes.
  t.scrollbar = ScrollbarStyle{{0, 0, 0, 128}, {128, 128, 128, 32}, 5.0f, 32.0f};
  t.text = TextStyle{};
  // Repeats base_color.fg of the same palette: change both together, or default text stops
  // matching ThemeColor::fg().
  t.text.color = light ? Color{0, 0, 0, 255} : Color{255, 255, 255, 255};
  t.text_selection = light ? Color{105, 165, 225, 180} : Color{24, 100, 145, 180};
  t.radius = BorderRadius{3.0f, 3.0f, 3.0f, 3.0f};
  return t;
}

}  // namespace kgui
