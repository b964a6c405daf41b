#pragma once

// TextStyle: how a text is drawn (family, size, weight, slant, colours, alignment, underline, line height
// and paragraph spacing). Every theme carries a complete one as its default; text widgets read it through a
// text style source that overrides a few fields.

#include <cstdint>

#include "kgui/text/font/native_font/font_properties.h"
#include "kgui/ui/theme/color.h"

namespace kgui {

enum class TextAlign : uint8_t { Start, End, Center, Left, Right };
// A run's placement within its line; centred is the only placement.
enum class VerticalAlign : uint8_t { Center };

struct TextStyle {
  TextAlign align = TextAlign::Start;
  VerticalAlign vertical_align = VerticalAlign::Center;
  FontFamily family;
  bool underline = false;
  Color color{0, 0, 0, 255};
  Color bg{0, 0, 0, 0};
  float font_size = 11.0f;
  FontWeight font_weight = FontWeight::Normal;
  FontStyle font_style = FontStyle::Normal;
  float line_height_ratio = 1.5f;
  float para_spacing_ratio = 0.25f;

  friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

}  // namespace kgui
