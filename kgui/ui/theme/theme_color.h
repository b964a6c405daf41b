#pragma once

// ThemeColor: a colour described relative to the theme in effect, resolved when a widget draws.
//
//   ThemeColor hover = ThemeColor::bg_lerp_shadow(0.3f);  // the background, 30% towards the shadow colour
//   Color c = hover.resolve(ctx.meta);                     // against the innermost UiTheme
//
// Every variant but `val` reads the current UiTheme, so resolving one where no theme was provided stops the
// program (a window's context always has one). `val` never reads the context. Colour blends follow
// Color::lerp; a replaced alpha keeps r, g and b of the blended colour.

#include <cstdint>
#include <string>

#include "kgui/ui/theme/color.h"

namespace kgui {

class UiContextMeta;
class UiContextData;
struct UiTheme;

class ThemeColor {
 public:
  enum class Tag : uint8_t {
    Fg,
    FgWithAlpha,
    FgLerpBg,
    Bg,
    BgWithAlpha,
    BgLerpShadow,
    BgLerpShadowWithAlpha,
    Shadow,
    Primary,
    PrimaryLerpFg,
    Error,
    LastBg,
    BgLerpFg,
    LastBgLerpFg,
    Pair,
    Val,
  };

  static constexpr ThemeColor fg() { return ThemeColor(Tag::Fg); }
  static constexpr ThemeColor fg_with_alpha(uint8_t alpha) { return ThemeColor(Tag::FgWithAlpha, 0, alpha); }
  static constexpr ThemeColor fg_lerp_bg(float t) { return ThemeColor(Tag::FgLerpBg, t); }
  static constexpr ThemeColor bg() { return ThemeColor(Tag::Bg); }
  static constexpr ThemeColor bg_with_alpha(uint8_t alpha) { return ThemeColor(Tag::BgWithAlpha, 0, alpha); }
  static constexpr ThemeColor bg_lerp_shadow(float t) { return ThemeColor(Tag::BgLerpShadow, t); }
  static constexpr ThemeColor bg_lerp_shadow_with_alpha(float t, uint8_t alpha) {
    return ThemeColor(Tag::BgLerpShadowWithAlpha, t, alpha);
  }
  static constexpr ThemeColor shadow() { return ThemeColor(Tag::Shadow); }
  static constexpr ThemeColor primary() { return ThemeColor(Tag::Primary); }
  static constexpr ThemeColor primary_lerp_fg(float t) { return ThemeColor(Tag::PrimaryLerpFg, t); }
  static constexpr ThemeColor error() { return ThemeColor(Tag::Error); }
  static constexpr ThemeColor last_bg() { return ThemeColor(Tag::LastBg); }
  static constexpr ThemeColor bg_lerp_fg(float t) { return ThemeColor(Tag::BgLerpFg, t); }
  static constexpr ThemeColor last_bg_lerp_fg(float t) { return ThemeColor(Tag::LastBgLerpFg, t); }
  // `light` in a Light theme, `dark` in a Dark one.
  static constexpr ThemeColor pair(Color light, Color dark) {
    ThemeColor c(Tag::Pair);
    c.first_ = light;
    c.second_ = dark;
    return c;
  }
  static constexpr ThemeColor val(Color color) {
    ThemeColor c(Tag::Val);
    c.first_ = color;
    return c;
  }

  Tag tag() const { return tag_; }

  Color resolve(const UiTheme& theme) const;
  Color resolve(const UiContextMeta& meta) const;
  Color resolve(const UiContextData& ctx) const;

  // Same variant and same payload.
  friend bool operator==(const ThemeColor& a, const ThemeColor& b);

 private:
  constexpr explicit ThemeColor(Tag tag, float t = 0, uint8_t alpha = 0) : tag_(tag), alpha_(alpha), t_(t) {}

  // Byte 0 the tag, byte 1 the alpha, bytes 4..7 the blend factor, bytes 4..11 the colours.
  Tag tag_;
  uint8_t alpha_ = 0;
  union {
    float t_;
    Color first_;
  };
  Color second_{};
  friend std::string debug_text(const ThemeColor& c);
};
static_assert(sizeof(ThemeColor) == 12);

// The variant name, then any payload in parentheses: "Fg", "FgWithAlpha(40)", "Pair([Color {..}, Color {..}])".
std::string debug_text(const ThemeColor& c);

}  // namespace kgui
