#pragma once

// The font a text style asks for: family, style and weight.

#include <cstdint>
#include <string>

#include "klib/utils/map_utils/fnv1a.h"

namespace kgui {

enum class FontFamilyKind : uint8_t { Sans, Serif, Name };

struct FontFamily {
  FontFamilyKind kind = FontFamilyKind::Sans;
  std::string name;  // for Name only
  friend bool operator==(const FontFamily&, const FontFamily&) = default;
};

enum class FontWeight : uint8_t { Thin, ExtraLight, Light, Normal, Medium, SemiBold, Bold, ExtraBold, Black };
enum class FontStyle : uint8_t { Normal = 0, Italic = 1 };

struct FontProperties {
  FontFamily family;
  FontStyle style = FontStyle::Normal;
  FontWeight weight = FontWeight::Normal;
  friend bool operator==(const FontProperties&, const FontProperties&) = default;

  // The weight index 0 to 8 and its numeric weight (index + 1) x 100.
  uint8_t weight_index() const { return static_cast<uint8_t>(weight); }
  uint16_t numeric_weight() const { return static_cast<uint16_t>((weight_index() + 1) * 100); }
};

// The family variant, a name's bytes followed by 0xFF, the style and the weight.
inline void feed_hash(klib::Fnv1a64& h, const FontProperties& p) {
  h.write_int(static_cast<uint8_t>(p.family.kind));
  if (p.family.kind == FontFamilyKind::Name) {
    h.write_raw(p.family.name.data(), p.family.name.size());
    h.write_int<uint8_t>(0xFF);
  }
  h.write_int(static_cast<uint8_t>(p.style));
  h.write_int(static_cast<uint8_t>(p.weight));
}

}  // namespace kgui
