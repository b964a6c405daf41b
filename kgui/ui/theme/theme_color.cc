/*
 * Turns a ThemeColor into a concrete Color, compares two of them and prints them. The context
 * overload passes on to the meta overload, which looks up the innermost theme and hands it to the
 * theme overload, where the tag picks the formula. The tag also says which union member is in use,
 * so comparing and printing branch on it before they touch the payload.
 */
#include "kgui/ui/theme/theme_color.h"

#include <fmt/format.h>

#include "kgui/ui/theme/ui_theme.h"
#include "kgui/ui/ui_context/ui_context_data.h"
#include "kgui/ui/ui_context/ui_context_meta.h"

namespace kgui {

Color ThemeColor::resolve(const UiTheme& theme) const {
  const Color fg = theme.base_color.fg;
  const Color bg = theme.base_color.bg;
  switch (tag_) {
    case Tag::Fg: return fg;
    case Tag::FgWithAlpha: return fg.with_alpha(alpha_);
    case Tag::FgLerpBg: return Color::lerp(fg, bg, t_);
    case Tag::Bg: return bg;
    case Tag::BgWithAlpha: return bg.with_alpha(alpha_);
    case Tag::BgLerpShadow: return Color::lerp(bg, theme.shadow, t_);
    // The blend mixes alpha too, and with_alpha then discards that result: in the light theme t
    // 0.5 gives alpha 177 first, and a requested 40 replaces it.
    case Tag::BgLerpShadowWithAlpha: return Color::lerp(bg, theme.shadow, t_).with_alpha(alpha_);
    case Tag::Shadow: return theme.shadow;
    case Tag::Primary: return theme.pri_color;
    case Tag::PrimaryLerpFg: return Color::lerp(theme.pri_color, fg, t_);
    case Tag::Error: return theme.error_color;
    case Tag::LastBg: return theme.last_bg;
    case Tag::BgLerpFg: return Color::lerp(bg, fg, t_);
    case Tag::LastBgLerpFg: return Color::lerp(theme.last_bg, fg, t_);
    case Tag::Pair: return theme.ty == ThemeType::Light ? first_ : second_;
    case Tag::Val: return first_;
  }
  return first_;
}

Color ThemeColor::resolve(const UiContextMeta& meta) const {
  // The early return must stay ahead of the theme lookup, which stops the program when no theme
  // was provided.
  if (tag_ == Tag::Val) return first_;  // needs no theme
  return resolve(meta.get<UiTheme>());
}

Color ThemeColor::resolve(const UiContextData& ctx) const { return resolve(ctx.meta); }

bool operator==(const ThemeColor& a, const ThemeColor& b) {
  if (a.tag_ != b.tag_ || a.alpha_ != b.alpha_) return false;
  switch (a.tag_) {
    case ThemeColor::Tag::Pair: return a.first_ == b.first_ && a.second_ == b.second_;
    case ThemeColor::Tag::Val: return a.first_ == b.first_;
    // Variants without a blend factor hold t_ 0 from the constructor, so they compare equal here.
    // Pair and Val keep a colour in that storage and need their own cases.
    default: return a.t_ == b.t_;
  }
}

std::string debug_text(const ThemeColor& c) {
  using Tag = ThemeColor::Tag;
  // Indexed by the tag's value, so the order must match the Tag enum: a new variant goes in at the
  // same position in both.
  static constexpr const char* kNames[] = {
      "Fg",     "FgWithAlpha", "FgLerpBg",      "Bg",    "BgWithAlpha", "BgLerpShadow", "BgLerpShadowWithAlpha",
      "Shadow", "Primary",     "PrimaryLerpFg", "Error", "LastBg",      "BgLerpFg",     "LastBgLerpFg",
      "Pair",   "Val"};
  const char* name = kNames[static_cast<uint8_t>(c.tag_)];
  switch (c.tag_) {
    case Tag::FgWithAlpha:
    case Tag::BgWithAlpha: return fmt::format("{}({})", name, c.alpha_);
    case Tag::FgLerpBg:
    case Tag::BgLerpShadow:
    case Tag::PrimaryLerpFg:
    case Tag::BgLerpFg:
    case Tag::LastBgLerpFg: return fmt::format("{}({})", name, float_text(c.t_));
    case Tag::BgLerpShadowWithAlpha: return fmt::format("{}({}, {})", name, float_text(c.t_), c.alpha_);
    case Tag::Pair: return fmt::format("{}([{}, {}])", name, debug_text(c.first_), debug_text(c.second_));
    case Tag::Val: return fmt::format("{}({})", name, debug_text(c.first_));
    default: return name;
  }
}

}  // namespace kgui
