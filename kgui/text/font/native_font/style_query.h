#pragma once

// From a text style's font request to a loaded face: the style queries asked of the font database, the
// primary font of a shaping call with its style cache, and the memory of queries and styles that failed.
//
//   auto data = registry.lock();
//   PrimaryFont p = resolve_primary_font(*data, {FontFamily{FontFamilyKind::Name, "Noto Sans"}}, text.empty());
//   // p.kind: Found (p.font), Empty, RestartWithSans (the family is unknown), Failed (logged once)
//
// Everything here runs under the registry lock. Failures are remembered (`FontRegistryData::failed_styles`,
// `empty_queries`) so that a failing style is not asked of the system and logged again on every frame; the
// loader empties that memory when it files a face, since the face may satisfy a query that failed.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <utility>

#include "kgui/text/font/native_font/font_registry.h"

namespace kgui {

// The database's own best face for the families (in order), weight, stretch and style; nullptr when no face
// has one of the families.
const DbFace* db_best_match(const FontDatabase& db, const std::vector<QueryFamily>& families, uint16_t weight,
                            uint8_t stretch, uint8_t style);

// The face id for the query: a family at a time through the system's discovery (a generic family becomes a
// family name first), discovery by script alone when no family is given, else the database's own best match
// registered under a new id. Counts `db.style_queries`.
std::optional<uint64_t> query_style_fonts(FontDb& db, const StyleQuery& query);

// A copy of the source registered under the id, with its face index.
std::optional<std::pair<FontSource, uint32_t>> font_source_by_id(const FontDb& db, uint64_t id);

// `Sans` is the generic sans-serif family, `Serif` the serif one, `Name` a family name.
QueryFamily query_family(const FontFamily& family);
// A query at the registry's locale and normal width.
StyleQuery style_query(const FontRegistryData& data, std::optional<QueryFamily> family, uint16_t weight, uint8_t script,
                       uint8_t style);

// `query_style_fonts`, unless the same query found nothing since the loader last filed a face.
std::optional<uint64_t> remembered_style_query(FontRegistryData& data, const StyleQuery& query);
// The face registered under `id`, loaded through the registry's caches.
std::expected<std::shared_ptr<FontItem>, FontError> load_registered_face(FontRegistryData& data, uint64_t id,
                                                                         uint16_t target_weight);

struct PrimaryFont {
  enum Kind : uint8_t { Found, Empty, RestartWithSans, Failed };
  Kind kind = Failed;
  std::shared_ptr<FontItem> font;  // for Found
};

// The primary font of a shaping call: a named family the database does not know restarts with `Sans`; an
// empty text needs no font; then the style cache, else a style query and a load, cached. A failure is logged
// at ERROR ("Failed to load font for style: " and the error) the first time for its properties.
PrimaryFont resolve_primary_font(FontRegistryData& data, const FontProperties& props, bool text_empty);

}  // namespace kgui
