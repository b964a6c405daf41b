/*
 * Lists the faces fontconfig knows into a FontDb and answers style queries against the same
 * configuration. Loading groups the listed patterns by file, skips unreadable files and turns each
 * remaining pattern into a DbFace. A query translates script and locale into a language and the
 * style into fontconfig's scales, lets fontconfig sort the candidates, then filters and ranks them
 * itself. The winner is registered in the db's two maps, `paths` and `ids`, so the same face gives
 * the same id on every later query.
 */
#include "kgui/text/font/native_font/font_db/font_db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include <unicode/uscript.h>

#include "kgui/text/font/native_font/fallback/fallback.h"
#include "klib/macros/logger.h"

namespace kgui {
namespace {

constexpr std::string_view kFontDbLogTarget = "kgui::text::font::native_font::font_db::platform_impl";

// fontconfig's widths of the nine stretch steps.
constexpr int kFcWidths[9] = {FC_WIDTH_ULTRACONDENSED, FC_WIDTH_EXTRACONDENSED, FC_WIDTH_CONDENSED,
                              FC_WIDTH_SEMICONDENSED,  FC_WIDTH_NORMAL,         FC_WIDTH_SEMIEXPANDED,
                              FC_WIDTH_EXPANDED,       FC_WIDTH_EXTRAEXPANDED,  FC_WIDTH_ULTRAEXPANDED};

struct PatternDeleter {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;
// Destroying a set also releases its hold on its patterns, so an FcPattern pointer taken from a
// set is used only while the FontSet is alive.
struct FontSetDeleter {
  void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
using FontSet = std::unique_ptr<FcFontSet, FontSetDeleter>;

// Returns the n-th value of a property that may have several. fontconfig hands out a pointer into
// the pattern, so the text is copied to outlive it.
std::optional<std::string> get_string(const FcPattern* p, const char* object, int n = 0) {
  FcChar8* s = nullptr;
  if (FcPatternGetString(p, object, n, &s) != FcResultMatch) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(s));
}

// The face's weight on the OpenType scale; a variable face's range gives its regular weight when it has one.
std::optional<double> opentype_weight(const FcPattern* p) {
  double w = 0;
  if (FcPatternGetDouble(p, FC_WEIGHT, 0, &w) == FcResultMatch) return FcWeightToOpenTypeDouble(w);
  FcRange* range = nullptr;
  double lo = 0, hi = 0;
  if (FcPatternGetRange(p, FC_WEIGHT, 0, &range) == FcResultMatch && FcRangeGetDouble(range, &lo, &hi)) {
    // A range of 100 to 900 gives 400, while one of 500 to 900 gives 500, the nearest weight the
    // face can reach. The range belongs to the pattern and is not destroyed here.
    return std::clamp(400.0, FcWeightToOpenTypeDouble(lo), FcWeightToOpenTypeDouble(hi));
  }
  return std::nullopt;
}

// Maps a fontconfig width to the nearest of the nine steps, 0 to 8. A pattern without a readable
// width counts as normal, step 4.
uint8_t stretch_of(const FcPattern* p) {
  int width = FC_WIDTH_NORMAL;
  FcPatternGetInteger(p, FC_WIDTH, 0, &width);
  uint8_t best = 4;
  for (uint8_t i = 0; i < 9; ++i) {
    // The strict comparison settles ties: normal keeps its place against an equally near step, and
    // otherwise the narrower step wins. A width of 175 lies 25 from both 150 (step 7) and 200
    // (step 8) and gives 7.
    if (std::abs(kFcWidths[i] - width) < std::abs(kFcWidths[best] - width)) best = i;
  }
  return best;
}

DbFace face_of(const FcPattern* p, const std::string& path, int index) {
  DbFace face;
  face.source = FontSource::file(path);
  face.index = static_cast<uint32_t>(index);
  // Family names and their languages are parallel lists, so the same n reads both. A name without
  // a language gets an empty one, and the first missing name ends the list.
  for (int n = 0;; ++n) {
    auto name = get_string(p, FC_FAMILY, n);
    if (!name) break;
    face.families.emplace_back(std::move(*name), get_string(p, FC_FAMILYLANG, n).value_or(""));
  }
  face.post_script_name = get_string(p, FC_POSTSCRIPT_NAME).value_or("");
  int slant = FC_SLANT_ROMAN;
  FcPatternGetInteger(p, FC_SLANT, 0, &slant);
  face.style = slant == FC_SLANT_ITALIC    ? FaceStyle::Italic
               : slant == FC_SLANT_OBLIQUE ? FaceStyle::Oblique
                                           : FaceStyle::Normal;
  face.weight = static_cast<uint16_t>(std::lround(opentype_weight(p).value_or(400)));
  face.stretch = stretch_of(p);
  int spacing = FC_PROPORTIONAL;
  // Only FC_MONO counts; dual-width and character-cell faces are reported as not monospaced, as
  // are faces without a spacing value.
  face.monospaced = FcPatternGetInteger(p, FC_SPACING, 0, &spacing) == FcResultMatch && spacing == FC_MONO;
  return face;
}

// A file is usable when it opens and can be examined; the error text of one that is not.
std::optional<std::string> unreadable(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FontError{errno}.message();
  struct stat st;
  int rc = fstat(fd, &st);
  // Saved before close, which may overwrite errno. The value is used only when fstat failed.
  int err = errno;
  close(fd);
  if (rc != 0) return FontError{err}.message();
  return std::nullopt;
}

const char* generic_name(GenericFamily g) {
  switch (g) {
    case GenericFamily::Serif: return "serif";
    case GenericFamily::SansSerif: return "sans-serif";
    case GenericFamily::Cursive: return "cursive";
    case GenericFamily::Fantasy: return "fantasy";
    case GenericFamily::Monospace: return "monospace";
  }
  return "sans-serif";
}

// True when any of the face's family names equals `family`, ignoring case. Localised names count
// too, since a pattern lists them all. The view is copied first because fontconfig needs a
// terminated string.
bool has_family(const FcPattern* p, std::string_view family) {
  std::string wanted(family);
  for (int n = 0;; ++n) {
    auto name = get_string(p, FC_FAMILY, n);
    if (!name) return false;
    if (FcStrCmpIgnoreCase(reinterpret_cast<const FcChar8*>(name->c_str()),
                           reinterpret_cast<const FcChar8*>(wanted.c_str())) == 0) {
      return true;
    }
  }
}

bool covers_language(const FcPattern* p, const std::string& lang) {
  FcLangSet* langs = nullptr;
  if (FcPatternGetLangSet(p, FC_LANG, 0, &langs) != FcResultMatch) return false;
  // Only an exact match counts: a face that has the language for another territory alone, such as
  // zh-tw when zh-cn is asked for, is refused. The language set is borrowed from the pattern.
  return FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>(lang.c_str())) == FcLangEqual;
}

}  // namespace

// Families are fed in order, so the same names in another order hash differently.
void feed_hash(klib::Fnv1a64& h, const StyleQuery& q) {
  klib::feed_hash(h, q.locale);
  h.write_int(q.weight);
  h.write_int(q.script);
  h.write_int(q.stretch);
  h.write_int(q.style);
  for (const QueryFamily& f : q.families) {
    // 0xFF stands for "not generic", which keeps a named family apart from a generic one with the
    // same name text.
    h.write_int<uint8_t>(f.generic ? static_cast<uint8_t>(*f.generic) : 0xFF);
    klib::feed_hash(h, f.name);
  }
}

// Faces end up ordered by file path and then by index, whatever order fontconfig lists them in,
// because the map sorts the paths and each group is sorted below.
FontDb load_system_fonts(FcConfig* config) {
  FontDb db;
  db.config = config;
  // An empty pattern puts no condition on the list, so every font of the configuration is
  // returned.
  Pattern all(FcPatternCreate());
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_FAMILY, FC_FAMILYLANG, FC_POSTSCRIPT_NAME, FC_SLANT,
                                          FC_WEIGHT, FC_WIDTH, FC_SPACING, nullptr);
  FontSet listed(FcFontList(config, all.get(), objects));
  FcObjectSetDestroy(objects);

  // Faces by file, each file once; named instances of variable faces (index above 0xFFFF) are not faces.
  std::map<std::string, std::vector<const FcPattern*>> files;
  for (int i = 0; listed && i < listed->nfont; ++i) {
    const FcPattern* p = listed->fonts[i];
    auto path = get_string(p, FC_FILE);
    int index = 0;
    FcPatternGetInteger(p, FC_INDEX, 0, &index);
    // The low 16 bits are the face's number within the file and the bits above select a named
    // instance: 2 is the third face of a collection, while 0x10002 is an instance of that face and
    // is skipped.
    if (path && (index >> 16) == 0) files[*path].push_back(p);
  }
  for (auto& [path, patterns] : files) {
    // Checked once per file, so an unreadable collection logs a single error and loses all its
    // faces, while the other files still load.
    if (auto error = unreadable(path)) {
      KLOG_ERROR(kFontDbLogTarget, "Failed to load font file ({}): {}", path, *error);
      continue;
    }
    std::sort(patterns.begin(), patterns.end(), [](const FcPattern* a, const FcPattern* b) {
      int ia = 0, ib = 0;
      FcPatternGetInteger(a, FC_INDEX, 0, &ia);
      FcPatternGetInteger(b, FC_INDEX, 0, &ib);
      return ia < ib;
    });
    for (const FcPattern* p : patterns) {
      int index = 0;
      FcPatternGetInteger(p, FC_INDEX, 0, &index);
      db.db.faces.push_back(face_of(p, path, index));
    }
  }
  // Only these three generic families are resolved here. One without an answer leaves its slot as
  // FontDb initialised it.
  for (GenericFamily g : {GenericFamily::Serif, GenericFamily::SansSerif, GenericFamily::Monospace}) {
    if (auto name = system_generic_family(config, g)) db.db.generic[static_cast<size_t>(g)] = std::move(*name);
  }
  return db;
}

// Asks for the generic name at regular weight, width and slant, and returns the first family name
// of the best match, so configuration aliases decide which real family stands for "serif".
std::optional<std::string> system_generic_family(FcConfig* config, GenericFamily generic) {
  Pattern pattern(FcPatternCreate());
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(generic_name(generic)));
  FcPatternAddDouble(pattern.get(), FC_WEIGHT, FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern.get(), FC_WIDTH, FC_WIDTH_NORMAL);
  FcPatternAddInteger(pattern.get(), FC_SLANT, FC_SLANT_ROMAN);
  // Configuration rules run before the defaults, and fontconfig expects both steps before
  // matching; without them the aliases for generic names would not apply.
  FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  Pattern match(FcFontMatch(config, pattern.get(), &result));
  if (!match) return std::nullopt;
  return get_string(match.get(), FC_FAMILY);
}

// Gives a representative language for a script, which is how a script becomes a coverage test in
// fontconfig. Scripts not listed, Latin among them, fall to "en", which the query below treats as
// needing no coverage check.
std::string_view script_language_tag(uint8_t script, std::string_view locale) {
  switch (script) {
    case USCRIPT_ARABIC: return "ar";
    case USCRIPT_ARMENIAN: return "hy";
    case USCRIPT_BENGALI: return "bn";
    case USCRIPT_BOPOMOFO: return "zh-Hant";
    case USCRIPT_BUGINESE: return "bug";
    case USCRIPT_CANADIAN_ABORIGINAL: return "iu";
    case USCRIPT_CHEROKEE: return "chr";
    case USCRIPT_COPTIC: return "cop";
    case USCRIPT_CYRILLIC: return "ru";
    case USCRIPT_DEVANAGARI: return "hi";
    case USCRIPT_ETHIOPIC: return "am";
    case USCRIPT_GEORGIAN: return "ka";
    case USCRIPT_GREEK: return "el";
    case USCRIPT_GUJARATI: return "gu";
    case USCRIPT_GURMUKHI: return "pa";
    case USCRIPT_HEBREW: return "he";
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA: return "ja";
    case USCRIPT_KANNADA: return "kn";
    case USCRIPT_LAO: return "lo";
    case USCRIPT_LIMBU: return "new";
    case USCRIPT_MALAYALAM: return "ml";
    case USCRIPT_MONGOLIAN: return "mn";
    case USCRIPT_MYANMAR: return "my";
    case USCRIPT_ORIYA: return "or";
    case USCRIPT_SINHALA: return "si";
    case USCRIPT_TAI_LE: return "khb";
    case USCRIPT_NEW_TAI_LUE: return "blt";
    case USCRIPT_TAMIL: return "ta";
    case USCRIPT_TELUGU: return "te";
    case USCRIPT_THAI: return "th";
    case USCRIPT_TIBETAN: return "bo";
    case USCRIPT_VAI: return "vai";
    case USCRIPT_YI: return "ii";
    case USCRIPT_KHMER: return "km";
    // Han characters are shared by several languages, so the locale decides; an unrelated locale
    // gives Simplified Chinese. Kana needs no such choice and is Japanese in any locale.
    case USCRIPT_HAN:
      switch (classify_locale(locale)) {
        case LocaleClass::Japanese: return "ja";
        case LocaleClass::Korean: return "ko";
        case LocaleClass::HongKong: return "zh-HK";
        case LocaleClass::Taiwan: return "zh-TW";
        case LocaleClass::Other: return "zh-Hans";
      }
      break;
    default: break;
  }
  return "en";
}

// fontconfig names Chinese by territory and not by script, so zh-Hans becomes zh-cn and zh-Hant
// shares zh-tw with Taiwan. Bopomofo, tagged zh-Hant, is therefore looked up as zh-tw. Other tags
// pass unchanged.
std::string fontconfig_language(std::string_view tag) {
  if (tag == "zh-Hans") return "zh-cn";
  if (tag == "zh-TW" || tag == "zh-Hant") return "zh-tw";
  if (tag == "zh-HK") return "zh-hk";
  return std::string(tag);
}

// Converts an OpenType weight to a trait between -1 and 1 with regular at 0, by linear
// interpolation between fixed points. The points are unevenly spaced, so equal steps in weight are
// not equal distances in trait.
double weight_trait(double weight) {
  static constexpr std::pair<double, double> kPoints[] = {{100, -1.0}, {200, -0.6}, {300, -0.4}, {400, 0.0}, {500, 0.2},
                                                          {600, 0.3},  {700, 0.4},  {800, 0.6},  {900, 0.8}};
  double trait;
  if (weight < 100) {
    trait = -1.0;
  } else if (weight > 900) {
    // Above the last point the slope is 0.2 per 225 units: 1000 gives about 0.889, and 1125 or
    // more reaches the limit of 1.
    trait = 0.8 + (weight - 900) / 225 * 0.2;
  } else {
    // Finds the segment whose upper end is at or above the weight. For 450 it stops at the point
    // 500, and halfway between 0.0 and 0.2 gives 0.1. Starting at 1 keeps kPoints[i - 1] valid,
    // also for a weight of exactly 100.
    size_t i = 1;
    while (i + 1 < std::size(kPoints) && weight > kPoints[i].first) ++i;
    auto [x0, y0] = kPoints[i - 1];
    auto [x1, y1] = kPoints[i];
    trait = y0 + (weight - x0) / (x1 - x0) * (y1 - y0);
  }
  return std::clamp(trait, -1.0, 1.0);
}

// Nine even steps: 0 gives -1, the normal step 4 gives 0 and 8 gives 1. Larger values count as 8.
double width_trait(uint8_t stretch) { return -1.0 + 0.25 * std::min<uint8_t>(stretch, 8); }

// Returns the id of the best installed face for the query, registering the face on first use, or
// nothing when no candidate passes the filters. Without a family only language and weight decide
// among the sorted fonts. It changes `db`, so concurrent calls on one db need outside locking.
std::optional<uint64_t> query_system_font_files(FontDb& db, std::optional<std::string_view> family,
                                                const StyleQuery& query) {
  std::string_view tag = script_language_tag(query.script, query.locale);
  std::string lang = fontconfig_language(tag);
  double asked = weight_trait(query.weight);

  Pattern pattern(FcPatternCreate());
  if (family) {
    std::string name(*family);
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  }
  FcPatternAddString(pattern.get(), FC_LANG, reinterpret_cast<const FcChar8*>(lang.c_str()));
  FcPatternAddDouble(pattern.get(), FC_WEIGHT, FcWeightFromOpenTypeDouble(query.weight));
  FcPatternAddInteger(pattern.get(), FC_WIDTH, kFcWidths[std::min<uint8_t>(query.stretch, 8)]);
  // Only style 1 asks for a slant. For other values the configuration rules and fontconfig's
  // defaults fill it in.
  if (query.style == 1) FcPatternAddInteger(pattern.get(), FC_SLANT, FC_SLANT_ITALIC);
  FcConfigSubstitute(db.config, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  // FcFalse turns trimming off. Trimming drops fonts that add no new characters to those before
  // them, which could remove the very face the filters below look for.
  FontSet sorted(FcFontSort(db.config, pattern.get(), FcFalse, nullptr, &result));
  if (!sorted) return std::nullopt;

  // fontconfig always answers with something: a named family must be among the face's families, and the face
  // must cover the script's language. Of those, the first at the smallest weight distance wins.
  const FcPattern* chosen = nullptr;
  double best = 0;
  for (int i = 0; i < sorted->nfont; ++i) {
    const FcPattern* p = sorted->fonts[i];
    // Substitution may have added aliases and fallback families to the pattern, so a highly sorted
    // font can belong to another family altogether.
    if (family && !has_family(p, *family)) continue;
    if (tag != "en" && !covers_language(p, lang)) continue;
    std::optional<double> w = opentype_weight(p);
    if (!w) {
      chosen = p;
      break;
    }
    // Distances are measured on the trait scale. When 500 (0.2) is asked for, 600 (0.3) is nearer
    // than 400 (0.0), although both are 100 units away.
    double distance = std::abs(weight_trait(*w) - asked);
    // The strict comparison keeps the earlier face on a tie, so fontconfig's own order, which also
    // reflects width and slant, decides between equal weights.
    if (!chosen || distance < best) {
      chosen = p;
      best = distance;
    }
  }
  if (!chosen) return std::nullopt;
  auto path = get_string(chosen, FC_FILE);
  if (!path) return std::nullopt;
  int index = 0;
  FcPatternGetInteger(chosen, FC_INDEX, 0, &index);
  auto face_index = static_cast<uint32_t>(index);

  // The key holds the path by its components, so two spellings of one file share an id, while two
  // faces of one collection get different ids.
  FacePathKey key{FontPathKey(*path), face_index};
  if (auto it = db.paths.find(key); it != db.paths.end()) return it->second;
  uint64_t id = db.next_id++;
  // Both maps are filled together: `ids` leads from the id to the file and face, and `paths` leads
  // back, so the next query for this face stops at the lookup above.
  db.ids.emplace(id, FaceRegistration{*path, face_index, FontSource::file(*path)});
  db.paths.emplace(std::move(key), id);
  return id;
}

}  // namespace kgui
