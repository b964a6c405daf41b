#pragma once

// The database of installed faces, on fontconfig, and the discovery of a face by family, script and style.
//
//   FontDb db = load_system_fonts(config);        // every face fontconfig lists, each file checked once
//   StyleQuery q{.locale = "zh-TW", .weight = 400, .script = USCRIPT_HAN};
//   std::optional<uint64_t> id = query_system_font_files(db, std::nullopt, q);   // Noto Sans CJK TC
//   const FaceRegistration& face = db.ids.at(*id);                                // path and face index
//
// The configuration is borrowed: the program passes the system's, tests one of pinned files; it must outlive
// the database. Not thread-safe: the registry's lock guards a `FontDb`.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fontconfig/fontconfig.h>

#include "kgui/text/font/native_font/font_data.h"

namespace kgui {

enum class FaceStyle : uint8_t { Normal = 0, Italic = 1, Oblique = 2 };

// One face of the database.
struct DbFace {
  FontSource source;
  uint32_t index = 0;
  std::vector<std::pair<std::string, std::string>> families;  // (name, language), first is the main one
  std::string post_script_name;
  FaceStyle style = FaceStyle::Normal;
  uint16_t weight = 400;  // OpenType scale
  uint8_t stretch = 4;    // 0 ultra-condensed .. 4 normal .. 8 ultra-expanded
  bool monospaced = false;
};

enum class GenericFamily : uint8_t { Serif, SansSerif, Cursive, Fantasy, Monospace };

struct FontDatabase {
  std::vector<DbFace> faces;
  // Indexed by GenericFamily.
  std::array<std::string, 5> generic{"Times New Roman", "Arial", "Comic Sans MS", "Papyrus", "Courier New"};
};

// A face registered under an id: a file (path and index; the source is then a placeholder) or a source.
struct FaceRegistration {
  std::filesystem::path path;
  uint32_t face_index = 0;
  FontSource source;
};

struct FacePathKey {
  FontPathKey path;
  uint32_t face_index = 0;
  friend bool operator==(const FacePathKey&, const FacePathKey&) = default;
};
inline void feed_hash(klib::Fnv1a64& h, const FacePathKey& k) {
  feed_hash(h, k.path);
  h.write_int(k.face_index);
}

struct FontDb {
  FcConfig* config = nullptr;
  FontDatabase db;
  std::unordered_map<uint64_t, FaceRegistration> ids;
  std::unordered_map<FacePathKey, uint64_t, klib::Fnv1aHash> paths;
  uint64_t next_id = 0;
  // Style queries asked of this database (`query_style_fonts` calls), for tests.
  uint64_t style_queries = 0;
};

// A family of a style query: a generic family, or a family name when `generic` is absent.
struct QueryFamily {
  std::optional<GenericFamily> generic;
  std::string name;
  friend bool operator==(const QueryFamily&, const QueryFamily&) = default;
};

// What a style query asks for. The discovery of a face reads all but `families`.
struct StyleQuery {
  std::string locale;
  uint16_t weight = 400;
  uint8_t script = 0;   // ICU script value; kNoScript (254) stands for emoji
  uint8_t stretch = 4;  // 0 to 8
  uint8_t style = 0;    // 0 Normal, 1 Italic (2 Oblique sets nothing)
  std::vector<QueryFamily> families;
  friend bool operator==(const StyleQuery&, const StyleQuery&) = default;
};
void feed_hash(klib::Fnv1a64& h, const StyleQuery& q);

// Every face `config` lists. A file that cannot be opened or examined is logged at ERROR and left out with
// its faces. The serif, sans-serif and monospace names become the configuration's best matches.
FontDb load_system_fonts(FcConfig* config);

// The family of the configuration's best match for a generic family at regular weight, width and slant.
std::optional<std::string> system_generic_family(FcConfig* config, GenericFamily generic);

// The best face for the query (a given family is mandatory; the face must cover the script's language unless
// that is "en"; among the configuration's sorted candidates the first at the smallest weight-trait distance),
// registered under an id once per (path, face index).
std::optional<uint64_t> query_system_font_files(FontDb& db, std::optional<std::string_view> family,
                                                const StyleQuery& query);

// The language tag of a script's fonts (Han by the locale's class); "en" for every script not listed.
std::string_view script_language_tag(uint8_t script, std::string_view locale);
// The same tag in fontconfig's spelling: "zh-Hans" is "zh-cn", "zh-TW" and "zh-Hant" "zh-tw", "zh-HK" "zh-hk".
std::string fontconfig_language(std::string_view tag);

// Weight on a -1.0 to 1.0 scale, piecewise linear through 100 -> -1.0, 400 -> 0.0, 900 -> 0.8 and beyond.
double weight_trait(double weight);
// Stretch 0 to 8 on a -1.0 to 1.0 scale.
double width_trait(uint8_t stretch);

}  // namespace kgui
