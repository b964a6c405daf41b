#pragma once

// UiTheme: the record every widget takes its colours, corner radii, scrollbar look and default text style
// from, with the two built-in palettes.
//
//   UiTheme dark = UiTheme::of(ThemeType::Dark);
//   Color accent = dark.pri_color;
//
// A theme is a plain value: the window keeps one as the root of its context store and subtrees push modified
// copies (ui_context_meta.h). A theme of a generic text family owns no heap memory.

#include <cstdint>
#include <string_view>

#include "kgui/ui/theme/color.h"
#include "kgui/ui/theme/text_style.h"

namespace kgui {

// A background and the foreground that reads on it.
struct ContrastedColor {
  Color bg;
  Color fg;
  friend constexpr bool operator==(ContrastedColor, ContrastedColor) = default;
};

struct ScrollbarStyle {
  Color thumb_color;
  Color track_color;
  float thickness = 0;      // logical units
  float min_thumb_len = 0;  // logical units
  friend constexpr bool operator==(ScrollbarStyle, ScrollbarStyle) = default;
};

// Corner radii in logical units: top-left, top-right, bottom-left, bottom-right.
struct BorderRadius {
  float tl = 0;
  float tr = 0;
  float bl = 0;
  float br = 0;
  friend constexpr bool operator==(BorderRadius, BorderRadius) = default;
};

enum class ThemeType : uint8_t { Light = 0, Dark = 1 };
// "Light" or "Dark".
std::string_view debug_text(ThemeType ty);

struct UiTheme {
  ThemeType ty = ThemeType::Light;  // selects the element of a Pair colour
  Color pri_color;                  // primary (accent) colour
  Color pri_dark;                   // second primary shade
  Color pri_light;                  // third primary shade
  Color shadow;                     // partly transparent
  ContrastedColor base_color;       // window background and default foreground
  Color error_color;
  Color last_bg;  // the outermost background colour
  ScrollbarStyle scrollbar;
  TextStyle text;  // the default text style
  Color text_selection;
  BorderRadius radius;

  // The built-in palette of `ty`.
  static UiTheme of(ThemeType ty);

  friend bool operator==(const UiTheme&, const UiTheme&) = default;
};

}  // namespace kgui
