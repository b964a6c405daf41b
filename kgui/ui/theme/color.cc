/*
 * Blends colours channel by channel and formats colours and floats as debug text.
 */
#include "kgui/ui/theme/color.h"

#include <cmath>

#include <fmt/format.h>

namespace kgui {

namespace {
uint8_t blend_channel(uint8_t a, uint8_t b, float t) {
  float v = static_cast<float>(a) * (1.0f - t) + static_cast<float>(b) * t;
  // These checks must precede the cast, which is undefined for NaN or values outside the byte's
  // range.
  if (std::isnan(v) || v <= 0.0f) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(v);
}
}  // namespace

Color Color::lerp(Color a, Color b, float t) {
  return Color{blend_channel(a.r, b.r, t), blend_channel(a.g, b.g, t), blend_channel(a.b, b.b, t),
               blend_channel(a.a, b.a, t)};
}

std::string debug_text(Color c) { return fmt::format("Color {{ r: {}, g: {}, b: {}, a: {} }}", c.r, c.g, c.b, c.a); }

std::string float_text(float v) {
  std::string s = fmt::format("{}", v);
  // "1" becomes "1.0", while "1e+20" has its exponent and "nan" and "inf" match on n.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

}  // namespace kgui
