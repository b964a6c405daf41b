/*
 * Turns a font request into a loaded face. resolve_primary_font builds a query,
 * remembered_style_query screens it against earlier misses, query_style_fonts obtains a face id
 * from system discovery or the database's own matching, and load_registered_face turns that id
 * into a source and loads it. The calls share FontRegistryData: the ids registered in its font_db,
 * the style cache, and the sets of failed queries and styles.
 */
#include "kgui/text/font/native_font/style_query.h"

#include <unicode/uscript.h>

#include <cstdlib>
#include <string>
#include <tuple>

#include <fontconfig/fontconfig.h>

#include "klib/macros/logger.h"

namespace kgui {
namespace {

constexpr std::string_view kStyleQueryLogTarget = "kgui::text::font::native_font";

// Case is ignored but blanks count: "noto sans" equals "Noto Sans", not "NotoSans".
bool same_name(const std::string& a, const std::string& b) {
  return FcStrCmpIgnoreCase(reinterpret_cast<const FcChar8*>(a.c_str()), reinterpret_cast<const FcChar8*>(b.c_str())) ==
         0;
}

// The result refers into db or family, so both must outlive its use.
const std::string& family_name(const FontDatabase& db, const QueryFamily& family) {
  return family.generic ? db.generic[static_cast<size_t>(*family.generic)] : family.name;
}

}  // namespace

const DbFace* db_best_match(const FontDatabase& db, const std::vector<QueryFamily>& families, uint16_t weight,
                            uint8_t stretch, uint8_t style) {
  // Family order outranks fit: an earlier family wins with whatever face it has, and a later one
  // is looked at only when no face bears the earlier name.
  for (const QueryFamily& family : families) {
    const std::string& name = family_name(db, family);
    const DbFace* best = nullptr;
    std::tuple<int, int, int> best_key;
    for (const DbFace& face : db.faces) {
      bool named = false;
      for (const auto& [n, lang] : face.families) named = named || same_name(n, name);
      if (!named) continue;
      // Width first, then the slant, then the weight, as a style request is usually matched.
      std::tuple<int, int, int> key{std::abs(int{face.stretch} - int{stretch}),
                                    static_cast<uint8_t>(face.style) == style ? 0 : 1,
                                    std::abs(int{face.weight} - int{weight})};
      // Keys compare left to right, smallest first. For weight 700 upright, an upright 400 face
      // gives (0, 0, 300) and beats an italic 700 face at (0, 1, 0). The strict comparison leaves
      // ties with the face listed first.
      if (!best || key < best_key) {
        best = &face;
        best_key = key;
      }
    }
    if (best) return best;
  }
  return nullptr;
}

std::optional<uint64_t> query_style_fonts(FontDb& db, const StyleQuery& query) {
  ++db.style_queries;
  if (query.families.empty()) return query_system_font_files(db, std::nullopt, query);
  for (const QueryFamily& family : query.families) {
    std::string name;
    if (family.generic) {
      if (const DbFace* face = db_best_match(db.db, {family}, query.weight, query.stretch, query.style)) {
        if (face->families.empty()) return std::nullopt;
        // The system is asked for the first name the matched face lists, which need not be the
        // name that made it match.
        name = face->families.front().first;
      } else {
        auto system = system_generic_family(db.config, *family.generic);
        if (!system) return std::nullopt;
        name = std::move(*system);
      }
    } else {
      name = family.name;
    }
    if (auto id = query_system_font_files(db, name, query)) return id;
  }
  // Reached only after system discovery gave no id for any of the families.
  const DbFace* face = db_best_match(db.db, query.families, query.weight, query.stretch, query.style);
  if (!face) return std::nullopt;
  // A new id is taken even if the same face was registered before, so two ids may stand for one
  // face.
  uint64_t id = db.next_id++;
  db.ids.emplace(id, FaceRegistration{face->source.path, face->index, face->source});
  return id;
}

std::optional<std::pair<FontSource, uint32_t>> font_source_by_id(const FontDb& db, uint64_t id) {
  auto it = db.ids.find(id);
  if (it == db.ids.end()) return std::nullopt;
  const FaceRegistration& reg = it->second;
  // A registration may hold just a path: with neither a path nor bytes in its source, a file
  // source is built from reg.path.
  FontSource source = reg.source.path.empty() && !reg.source.bytes ? FontSource::file(reg.path) : reg.source;
  return std::pair{std::move(source), reg.face_index};
}

QueryFamily query_family(const FontFamily& family) {
  switch (family.kind) {
    case FontFamilyKind::Sans: return {GenericFamily::SansSerif, {}};
    case FontFamilyKind::Serif: return {GenericFamily::Serif, {}};
    case FontFamilyKind::Name: break;
  }
  return {std::nullopt, family.name};
}

StyleQuery style_query(const FontRegistryData& data, std::optional<QueryFamily> family, uint16_t weight, uint8_t script,
                       uint8_t style) {
  StyleQuery q{data.locale, weight, script, 4, style, {}};
  // Without a family the list stays empty, which makes query_style_fonts search by script alone.
  if (family) q.families.push_back(std::move(*family));
  return q;
}

std::optional<uint64_t> remembered_style_query(FontRegistryData& data, const StyleQuery& query) {
  if (data.empty_queries.contains(query)) return std::nullopt;
  auto id = query_style_fonts(data.font_db, query);
  // Only misses are stored. A query that succeeds runs again, and is counted again, when repeated.
  if (!id) data.empty_queries.insert(query);
  return id;
}

std::expected<std::shared_ptr<FontItem>, FontError> load_registered_face(FontRegistryData& data, uint64_t id,
                                                                         uint16_t target_weight) {
  auto source = font_source_by_id(data.font_db, id);
  if (!source) return std::unexpected(FontError::invalid_font());
  return load_font_face_cached(data.face_caches(), source->first, source->second, target_weight);
}

PrimaryFont resolve_primary_font(FontRegistryData& data, const FontProperties& props, bool text_empty) {
  const auto style = static_cast<uint8_t>(props.style);
  if (props.family.kind == FontFamilyKind::Name) {
    // The probe comes before the empty-text check, so an unknown family asks for a restart even
    // when there is nothing to shape.
    StyleQuery probe = style_query(data, query_family(props.family), props.numeric_weight(), USCRIPT_LATIN, style);
    if (!remembered_style_query(data, probe)) return {PrimaryFont::RestartWithSans, nullptr};
  }
  if (text_empty) return {PrimaryFont::Empty, nullptr};
  if (auto it = data.style_cache.find(props); it != data.style_cache.end()) return {PrimaryFont::Found, it->second};
  if (data.failed_styles.contains(props)) return {PrimaryFont::Failed, nullptr};

  std::string error;
  StyleQuery query = style_query(data, query_family(props.family), props.numeric_weight(), USCRIPT_LATIN, style);
  if (auto id = remembered_style_query(data, query)) {
    auto font = load_registered_face(data, *id, props.numeric_weight());
    if (font) {
      data.style_cache.insert_or_assign(props, *font);
      return {PrimaryFont::Found, data.style_cache.at(props)};
    }
    error = font.error().message();
  } else {
    error = "Query style for font failed";
  }
  // When the query succeeds but the load fails, empty_queries holds nothing, so this entry alone
  // keeps the next call from loading and logging again.
  data.failed_styles.insert(props);
  KLOG_ERROR(kStyleQueryLogTarget, "Failed to load font for style: {}", error);
  return {PrimaryFont::Failed, nullptr};
}

}  // namespace kgui
