#pragma once

// FontFamily, FontWeight, FontStyle and FontProperties: what a text style asks the font system for.
//
//   FontProperties props{FontFamily::named("Noto Serif"), FontWeight::Bold, FontStyle::Normal};
//
// A family is one of the generic families or a family name; the name is the only owned memory, so a copy
// duplicates it and a generic family owns nothing.

#include <cstdint>
#include <string>

namespace kgui {

struct FontFamily {
  enum class Kind : uint8_t { Sans, Serif, Name };
  Kind kind = Kind::Sans;
  std::string name;  // empty unless kind is Name

  static FontFamily sans() { return FontFamily{}; }
  static FontFamily serif() { return FontFamily{Kind::Serif, {}}; }
  static FontFamily named(std::string family) { return FontFamily{Kind::Name, std::move(family)}; }

  friend bool operator==(const FontFamily&, const FontFamily&) = default;
};

enum class FontWeight : uint8_t { Thin, ExtraLight, Light, Normal, Medium, SemiBold, Bold, ExtraBold, Black };
enum class FontStyle : uint8_t { Normal, Italic };

struct FontProperties {
  FontFamily family;
  FontWeight weight = FontWeight::Normal;
  FontStyle style = FontStyle::Normal;

  friend bool operator==(const FontProperties&, const FontProperties&) = default;
};

}  // namespace kgui
