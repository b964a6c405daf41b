#pragma once

// Font bytes and faces: a font file is mapped once and shared by every face built on it.
//
//   FontDataCache cache;
//   auto data = open_font_data(cache, FontSource::file("/usr/share/fonts/x.ttc"), /*remember=*/true);
//   auto item = FontItem::from_data(*data, /*face_index=*/2, /*target_weight=*/400);
//   (*item)->face        // HarfBuzz face over the mapped bytes, read in place
//   (*item)->font        // FreeType face over the same bytes, with its Unicode charmaps
//   auto sized = (*item)->sized_font(24.0);   // for glyph boxes and rasterising
//
// Lifetime: a `FontData` lives while anything refers to it; the last reference unmaps a mapped file. Mappings
// entered in a cache stay until the process ends (caches never drop entries). A `FontItem` is immutable once
// built and is shared between the main thread and the font loader thread.
//
// Pitfalls: every FreeType face of the process is created and destroyed under `freetype_mutex()` (FreeType's
// library object is not thread-safe); a face's glyph slot is not either, so glyph work on one face happens on
// one thread at a time. Bytes that do not parse, and data longer than 4 GiB, give `InvalidFont`.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include "klib/sync/locks/tiny_lock.h"
#include "klib/utils/map_utils/fnv1a.h"

namespace kgui {

// Shared bytes: an owner that keeps `bytes` valid.
struct ArcBytes {
  std::shared_ptr<const void> owner;
  std::span<const uint8_t> bytes;
};

// Where a face's bytes come from: shared bytes, a file path, or both (the bytes of that file).
struct FontSource {
  std::filesystem::path path;  // empty when the source is bytes only
  std::optional<ArcBytes> bytes;

  static FontSource file(std::filesystem::path p) { return {std::move(p), std::nullopt}; }
  static FontSource shared(ArcBytes b) { return {{}, std::move(b)}; }
};

// The error of this layer: bytes that are not a face (`InvalidFont`), or the system's error number.
struct FontError {
  int os_error = 0;  // 0 for InvalidFont
  static FontError invalid_font() { return {}; }
  bool is_invalid_font() const { return os_error == 0; }
  std::string message() const;
};

// The bytes of a font: a read-only mapping of a whole file, shared bytes, or bytes that live for the whole run.
class FontData {
 public:
  struct Mmap {
    const uint8_t* start = nullptr;
    size_t len = 0;  // the file's length; an empty file maps one byte and records 0
    bool is_emoji = false;
    std::filesystem::path path;
  };
  using Ref = std::span<const uint8_t>;
  using Form = std::variant<Mmap, ArcBytes, Ref>;

  explicit FontData(Form form) : form_(std::move(form)) {}
  ~FontData();
  FontData(const FontData&) = delete;
  FontData& operator=(const FontData&) = delete;

  std::span<const uint8_t> bytes() const;
  // Only mapped files carry the emoji mark (taken from the file name).
  bool is_emoji() const;
  const Form& form() const { return form_; }

 private:
  Form form_;
};

// Paths compare and hash by their components: "a//b" and "a/./b" are "a/b".
struct FontPathKey {
  std::filesystem::path path;
  explicit FontPathKey(const std::filesystem::path& p);
  friend bool operator==(const FontPathKey&, const FontPathKey&) = default;
};
inline void feed_hash(klib::Fnv1a64& h, const FontPathKey& k) { klib::feed_hash(h, k.path); }

// The per-path cache of mapped files. Its lock is a leaf, held only to look up or insert, never while a file
// is opened or mapped; entries are never removed.
struct FontDataCache {
  klib::TinyLock<std::unordered_map<FontPathKey, std::shared_ptr<FontData>, klib::Fnv1aHash>> map;
};

// Shared bytes (with or without a path) become `Arc` data, never cached. A path is mapped, or taken from the
// cache; with `remember` a newly mapped file is entered in the cache (replacing what another thread entered
// meanwhile). Errors: the failing call's error number.
std::expected<std::shared_ptr<FontData>, FontError> open_font_data(FontDataCache& cache, const FontSource& source,
                                                                   bool remember);

// The one FreeType library of the process (never destroyed) and the lock of face creation and destruction.
FT_Library freetype_library();
std::mutex& freetype_mutex();

// A FreeType face over `bytes` (which must outlive it), made under freetype_mutex(); null when FreeType refuses
// them. done_face destroys one under the same lock (null is ignored).
FT_Face new_face(std::span<const uint8_t> bytes, uint32_t face_index);
void done_face(FT_Face face);
// Sets the 'wght' axis to `weight` (clamped to its range), keeping the other axes at their defaults. False for a
// face without one.
bool set_weight_axis(FT_Face face, uint16_t weight);

class SizedFont;

// A parsed face: HarfBuzz for shaping, FreeType for glyph lookup, outlines and metrics.
class FontItem {
 public:
  // Parses face `face_index` of `data`. A face with a 'wght' axis is set to `target_weight` (clamped to the
  // axis range). Fails with `InvalidFont`.
  static std::expected<std::shared_ptr<FontItem>, FontError> from_data(std::shared_ptr<FontData> data,
                                                                       uint32_t face_index, uint16_t target_weight);
  ~FontItem();
  FontItem(const FontItem&) = delete;
  FontItem& operator=(const FontItem&) = delete;

  bool is_emoji = false;
  FT_Face font = nullptr;
  // The face's Unicode charmaps: every one of platform 0; of platform 3 encoding 1, and encoding 10 in
  // formats 12 and 13.
  std::vector<FT_CharMap> unicode_charmaps;
  bool has_kerning = false;
  // Whether the face has a 'wght' axis (its items are then kept per target weight).
  bool variable_weight = false;
  hb_face_t* face = nullptr;
  std::shared_ptr<FontData> data;
  uint32_t face_index = 0;
  uint16_t target_weight = 0;

  // The face at `size` pixels per em, built from a process-wide face per (data, face index), which keeps its
  // recent sizes for the next call at the same size; absent when FreeType cannot open the bytes.
  std::optional<SizedFont> sized_font(double size) const;

 private:
  FontItem() = default;
};

// A face of the process-wide sized-font cache (one per data and face index), with the lock of its use.
struct CachedFace;

// One size of a cached face, shared with every other SizedFont of the same face and size (the face keeps it
// while any holds it). Using it takes the face's lock and makes this size the active one.
class SizedFont {
 public:
  // Takes over `size`, a size of the base face already set to `px`.
  SizedFont(std::shared_ptr<CachedFace> base, FT_Size size, double px);
  SizedFont(SizedFont&&) noexcept;
  SizedFont& operator=(SizedFont&&) = delete;
  ~SizedFont();

  class Use {
   public:
    FT_Face face() const { return face_; }

   private:
    friend class SizedFont;
    Use(std::unique_lock<std::mutex> lock, FT_Face face) : lock_(std::move(lock)), face_(face) {}
    std::unique_lock<std::mutex> lock_;
    FT_Face face_;
  };
  // The face with this size active; other users of the face wait until the `Use` ends.
  Use use() const;
  double size() const { return px_; }

 private:
  std::shared_ptr<CachedFace> base_;
  FT_Size size_ = nullptr;
  double px_ = 0;
};

// The registry's face cache: one item per (first byte's address, face index), and for faces with a 'wght'
// axis per target weight too (static faces use weight 0 in the key).
struct FontItemKey {
  uint64_t address = 0;
  uint32_t face_index = 0;
  uint16_t weight = 0;
  friend bool operator==(const FontItemKey&, const FontItemKey&) = default;
};
void feed_hash(klib::Fnv1a64& h, const FontItemKey& k);
using FontItemCache = std::unordered_map<FontItemKey, std::shared_ptr<FontItem>, klib::Fnv1aHash>;

// The face caches of the registry that `load_font_face_cached` uses; the caller holds the registry lock.
struct FaceCaches {
  FontItemCache& items;
  FontDataCache& data;
};

// One shared item per face: maps the source (remembered), returns the cached item when there is one (with the
// target weight it was built with), else builds, caches and returns it.
std::expected<std::shared_ptr<FontItem>, FontError> load_font_face_cached(FaceCaches caches, const FontSource& source,
                                                                          uint32_t face_index, uint16_t target_weight);

}  // namespace kgui
