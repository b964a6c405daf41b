#pragma once

// Color: a straight (not premultiplied) RGBA colour of four bytes, and its per-channel blend.
//
//   Color mid = Color::lerp(Color{0, 0, 0, 255}, Color{255, 255, 255, 255}, 0.5f);  // (127, 127, 127, 255)
//
// `lerp` works per channel in f32, alpha included: below 0 gives 0, above 255 gives 255, a NaN gives 0, and
// anything else drops its fraction (127.9 -> 127). t is not clamped, so t outside [0, 1] extrapolates up to
// the channel limits. `packed` puts r in the least significant byte, as vertex colours want it.

#include <cstdint>
#include <string>

namespace kgui {

struct Color {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  uint8_t a = 0;

  friend constexpr bool operator==(Color, Color) = default;

  static Color lerp(Color a, Color b, float t);

  constexpr Color with_alpha(uint8_t alpha) const { return Color{r, g, b, alpha}; }
  constexpr uint32_t packed() const { return uint32_t{r} | uint32_t{g} << 8 | uint32_t{b} << 16 | uint32_t{a} << 24; }
};
static_assert(sizeof(Color) == 4);

// "Color { r: 1, g: 2, b: 3, a: 4 }"
std::string debug_text(Color c);

// A float in debug texts, always shown as one: 1.0, 0.5, -1.0, nan.
std::string float_text(float v);

}  // namespace kgui
