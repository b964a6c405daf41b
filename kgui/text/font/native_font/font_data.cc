/*
 * Opens font bytes, from memory or by mapping a file, and builds FreeType and HarfBuzz faces over
 * them without copying. load_font_face_cached is the route through the caches: it gets the data,
 * looks for an item by the address of the bytes, and otherwise builds one. FontItem::sized_font
 * then hands out sizes on a separate, process-wide cached face, which SizedFont::use locks and
 * activates. The faces point into the font bytes, so whatever holds a face also holds a reference
 * to its FontData.
 */
#include "kgui/text/font/native_font/font_data.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include FT_MULTIPLE_MASTERS_H
#include FT_SIZES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H

#include "klib/macros/fatal.h"

namespace kgui {

std::string FontError::message() const {
  if (is_invalid_font()) return "InvalidFont";
  return fmt::format("{} (os error {})", std::strerror(os_error), os_error);
}

namespace {

size_t page_size() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// The emoji mark comes from the file's own name, never from a folder's.
bool name_says_emoji(const std::filesystem::path& path) {
  // The name is lowered first, so "NotoColorEmoji.ttf" matches. The lambda takes unsigned char
  // because tolower is undefined for negative values.
  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return false;
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name.find("emoji") != std::string::npos;
}

}  // namespace

FontData::~FontData() {
  // Only the mapped form has something to unmap here. The length repeats the minimum of 1 that
  // open_font_data mapped with, so an empty file is unmapped too, and the start is rounded down
  // because munmap needs a page boundary.
  if (auto* m = std::get_if<Mmap>(&form_)) {
    auto addr = reinterpret_cast<uintptr_t>(m->start);
    uintptr_t aligned = addr & ~(page_size() - 1);
    munmap(reinterpret_cast<void*>(aligned), std::max<size_t>(m->len, 1) + (addr - aligned));
  }
}

std::span<const uint8_t> FontData::bytes() const {
  if (auto* m = std::get_if<Mmap>(&form_)) return {m->start, m->len};
  if (auto* a = std::get_if<ArcBytes>(&form_)) return a->bytes;
  return std::get<Ref>(form_);
}

// Only a mapped file can carry the emoji mark, as it comes from a file name; fonts given as bytes
// report false.
bool FontData::is_emoji() const {
  auto* m = std::get_if<Mmap>(&form_);
  return m && m->is_emoji;
}

// Rebuilds the path from its parts so that different spellings share a key: "/usr//share/./fonts/"
// becomes "/usr/share/fonts". A leading "." is kept, and so is "..", since dropping it with its
// parent could name another file when a symlink is involved.
FontPathKey::FontPathKey(const std::filesystem::path& p) {
  bool first = true;
  for (const auto& part : p) {
    if (part.empty() || (part == "." && !first)) continue;
    path /= part;
    first = false;
  }
}

// Bytes given in memory bypass the cache. For a path the lock is released during the file calls,
// so two threads may map the same file; the later insertion replaces the earlier, whose mapping
// lasts as long as its users. The cache is consulted even when remember is false, which merely
// stops a new entry.
std::expected<std::shared_ptr<FontData>, FontError> open_font_data(FontDataCache& cache, const FontSource& source,
                                                                   bool remember) {
  if (source.bytes) return std::make_shared<FontData>(*source.bytes);
  FontPathKey key(source.path);
  {
    auto map = cache.map.lock();
    if (auto it = map->find(key); it != map->end()) return it->second;
  }
  int fd = open(source.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(FontError{errno});
  struct stat st;
  if (fstat(fd, &st) != 0) {
    // close may overwrite errno, so it is saved first.
    int err = errno;
    close(fd);
    return std::unexpected(FontError{err});
  }
  size_t len = static_cast<size_t>(st.st_size);
  // mmap refuses a length of 0, so an empty file is mapped with length 1 while len stays 0 and
  // bytes() gives an empty span.
  void* start = mmap(nullptr, std::max<size_t>(len, 1), PROT_READ, MAP_SHARED, fd, 0);
  int err = errno;
  close(fd);  // the mapping stays
  if (start == MAP_FAILED) return std::unexpected(FontError{err});
  auto data = std::make_shared<FontData>(
      FontData::Mmap{static_cast<const uint8_t*>(start), len, name_says_emoji(source.path), source.path});
  if (remember) {
    auto map = cache.map.lock();
    map->insert_or_assign(std::move(key), data);
  }
  return data;
}

FT_Library freetype_library() {
  static FT_Library library = [] {
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) klib::fatal("cannot initialise FreeType");
    return lib;
  }();
  return library;
}

std::mutex& freetype_mutex() {
  static auto* mu = new std::mutex;  // never destroyed: the loader thread may still use it at exit
  return *mu;
}

// Creating and destroying faces changes the shared FT_Library, so both take the mutex. FreeType
// does not copy the bytes: they must outlive the face. Returns null when the bytes or the index
// are no usable font.
FT_Face new_face(std::span<const uint8_t> bytes, uint32_t face_index) {
  FT_Library lib = freetype_library();
  std::lock_guard lock(freetype_mutex());
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(lib, bytes.data(), static_cast<FT_Long>(bytes.size()), static_cast<FT_Long>(face_index),
                         &face) != 0) {
    return nullptr;
  }
  return face;
}

void done_face(FT_Face face) {
  if (!face) return;
  std::lock_guard lock(freetype_mutex());
  FT_Done_Face(face);
}

namespace {
constexpr FT_ULong kWght = FT_MAKE_TAG('w', 'g', 'h', 't');
}  // namespace

// Sets the weight on a variable font, limited to the axis range, and returns whether there is such
// an axis. FreeType takes a coordinate for each axis, so the others get their defaults. Values are
// 16.16 fixed point: 700 becomes 700 << 16 = 45875200, and 950 on an axis ending at 900 becomes
// 900.
bool set_weight_axis(FT_Face face, uint16_t weight) {
  if (!FT_HAS_MULTIPLE_MASTERS(face)) return false;
  FT_MM_Var* mm = nullptr;
  if (FT_Get_MM_Var(face, &mm) != 0) return false;
  bool found = false;
  std::vector<FT_Fixed> coords(mm->num_axis);
  for (FT_UInt i = 0; i < mm->num_axis; ++i) {
    const FT_Var_Axis& axis = mm->axis[i];
    coords[i] = axis.def;
    if (axis.tag == kWght) {
      found = true;
      coords[i] = std::clamp<FT_Fixed>(FT_Fixed{weight} << 16, axis.minimum, axis.maximum);
    }
  }
  if (found) FT_Set_Var_Design_Coordinates(face, mm->num_axis, coords.data());
  FT_Done_MM_Var(freetype_library(), mm);
  return found;
}

std::expected<std::shared_ptr<FontItem>, FontError> FontItem::from_data(std::shared_ptr<FontData> data,
                                                                        uint32_t face_index, uint16_t target_weight) {
  std::span<const uint8_t> bytes = data->bytes();
  // HarfBuzz and FreeType take the length as 32 bits; a longer file is not a font we can use.
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) return std::unexpected(FontError::invalid_font());
  FT_Face font = new_face(bytes, face_index);
  if (!font) return std::unexpected(FontError::invalid_font());

  // From here the item owns the FreeType face, and its destructor releases it.
  std::shared_ptr<FontItem> item(new FontItem);
  item->font = font;
  for (FT_Int i = 0; i < font->num_charmaps; ++i) {
    FT_CharMap cm = font->charmaps[i];
    // Each Apple Unicode charmap counts, as does Microsoft's basic Unicode encoding. Microsoft's
    // UCS-4 encoding counts only in subtable formats 12 and 13. The pointers belong to the face
    // and must not be used after it.
    bool unicode =
        cm->platform_id == TT_PLATFORM_APPLE_UNICODE ||
        (cm->platform_id == TT_PLATFORM_MICROSOFT &&
         (cm->encoding_id == TT_MS_ID_UNICODE_CS ||
          (cm->encoding_id == TT_MS_ID_UCS_4 && (FT_Get_CMap_Format(cm) == 12 || FT_Get_CMap_Format(cm) == 13))));
    if (unicode) item->unicode_charmaps.push_back(cm);
  }
  item->has_kerning = FT_HAS_KERNING(font);
  item->variable_weight = set_weight_axis(font, target_weight);

  // The blob refers to the bytes without copying or owning them; item->data keeps them alive.
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned>(bytes.size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  item->face = hb_face_create(blob, face_index);
  hb_blob_destroy(blob);  // the face keeps its own reference
  // Must be read before data is moved into the item on the next line.
  item->is_emoji = data->is_emoji();
  item->data = std::move(data);
  item->face_index = face_index;
  item->target_weight = target_weight;
  return item;
}

// Both faces are released in the body, before the members are destroyed, because they still point
// into the bytes that data holds.
FontItem::~FontItem() {
  hb_face_destroy(face);
  done_face(font);
}

// ---- sized fonts ----

// Glyph boxes are asked for one glyph at a time while shaping: making a FreeType size for each would cost more
// than the box itself, so a face keeps the sizes it made, up to this many that no SizedFont holds.
constexpr size_t kKeptSizes = 8;

struct CachedFace {
  struct Size {
    FT_F26Dot6 char_size = 0;
    FT_Size size = nullptr;
    uint32_t users = 0;  // live SizedFonts on it; a size with users is never dropped
  };
  std::shared_ptr<FontData> data;  // keeps the bytes mapped while the face lives
  FT_Face face = nullptr;
  std::mutex use;           // held while a size is active and in use, and over `sizes`
  std::vector<Size> sizes;  // oldest first; FreeType frees them with the face
};

namespace {

// The pointer is a sound key because the cached face holds a reference to the same FontData, so
// the address cannot be reused while the entry exists.
struct CachedFaceKey {
  const FontData* data;
  uint32_t face_index;
  friend bool operator==(const CachedFaceKey&, const CachedFaceKey&) = default;
};
void feed_hash(klib::Fnv1a64& h, const CachedFaceKey& k) {
  h.write_int(reinterpret_cast<uintptr_t>(k.data));
  h.write_int(k.face_index);
}

// Process-wide, never destroyed; its lock is a leaf and is not held while FreeType builds a face. Two threads
// may build the same face; the later insertion wins and the earlier face lives on with its users.
using SizedFaceCache = klib::TinyLock<std::unordered_map<CachedFaceKey, std::shared_ptr<CachedFace>, klib::Fnv1aHash>>;
SizedFaceCache& sized_face_cache() {
  static auto* cache = new SizedFaceCache;
  return *cache;
}

}  // namespace

std::optional<SizedFont> FontItem::sized_font(double size) const {
  CachedFaceKey key{data.get(), face_index};
  std::shared_ptr<CachedFace> base;
  {
    auto map = sized_face_cache().lock();
    if (auto it = map->find(key); it != map->end()) base = it->second;
  }
  if (!base) {
    FT_Face face = new_face(data->bytes(), face_index);
    if (!face) return std::nullopt;
    if (variable_weight) set_weight_axis(face, target_weight);
    base = std::make_shared<CachedFace>();
    base->data = data;
    base->face = face;
    auto map = sized_face_cache().lock();
    map->insert_or_assign(key, base);
  }
  // Rounds to FreeType's 26.6 units: 12 gives 768, and 13.3 gives 851.2, stored as 851. At 72 dpi,
  // as set below, one point is one pixel. Sizes that round to the same value share one FT_Size.
  const auto char_size = static_cast<FT_F26Dot6>(size * 64.0 + 0.5);
  FT_Size ft_size = nullptr;
  {
    std::lock_guard use(base->use);
    std::vector<CachedFace::Size>& sizes = base->sizes;
    auto kept =
        std::find_if(sizes.begin(), sizes.end(), [&](const CachedFace::Size& s) { return s.char_size == char_size; });
    if (kept == sizes.end()) {
      if (FT_New_Size(base->face, &ft_size) != 0) return std::nullopt;
      // FT_Set_Char_Size acts on the active size, so the new one must be activated first or
      // another size would be changed.
      FT_Activate_Size(ft_size);
      FT_Set_Char_Size(base->face, 0, char_size, 72, 72);
      if (sizes.size() >= kKeptSizes) {
        // Drops the oldest size without users. If all eight are held, none can go and the list
        // grows to nine.
        auto idle = std::find_if(sizes.begin(), sizes.end(), [](const CachedFace::Size& s) { return s.users == 0; });
        if (idle != sizes.end()) {
          FT_Done_Size(idle->size);
          sizes.erase(idle);
        }
      }
      kept = sizes.insert(sizes.end(), {char_size, ft_size, 0});
    }
    // Counted before the lock is released, so no other thread can drop the size before the
    // SizedFont exists.
    ++kept->users;
    ft_size = kept->size;
  }
  return SizedFont(std::move(base), ft_size, size);
}

SizedFont::SizedFont(std::shared_ptr<CachedFace> base, FT_Size size, double px)
    : base_(std::move(base)), size_(size), px_(px) {}

// The source's size becomes null, so its destructor returns early and the user is counted off
// once.
SizedFont::SizedFont(SizedFont&& other) noexcept
    : base_(std::move(other.base_)), size_(std::exchange(other.size_, nullptr)), px_(other.px_) {}

// The size stays in the list for reuse; only its user count falls. The lock is released before
// base_ is, as the mutex lives inside the cached face.
SizedFont::~SizedFont() {
  if (!size_) return;
  std::lock_guard use(base_->use);
  for (CachedFace::Size& s : base_->sizes) {
    if (s.size == size_) --s.users;
  }
}

// The sizes of one face share its active slot, so the lock passes into the returned Use and has to
// be held as long as the size is in use. The mutex is not recursive: a thread holding a Use must
// not create, use or destroy another SizedFont on that face.
SizedFont::Use SizedFont::use() const {
  std::unique_lock lock(base_->use);
  FT_Activate_Size(size_);
  return Use(std::move(lock), base_->face);
}

// ---- the item cache ----

void feed_hash(klib::Fnv1a64& h, const FontItemKey& k) {
  h.write_int(k.address);
  h.write_int(k.face_index);
  if (k.weight != 0) h.write_int(k.weight);
}

std::expected<std::shared_ptr<FontItem>, FontError> load_font_face_cached(FaceCaches caches, const FontSource& source,
                                                                          uint32_t face_index, uint16_t target_weight) {
  auto data = open_font_data(caches.data, source, /*remember=*/true);
  if (!data) return std::unexpected(data.error());
  auto address = reinterpret_cast<uintptr_t>((*data)->bytes().data());
  // Weight 0 marks an item that serves all weights. A static font asked for at 400 and then 700
  // gives one item, while a variable font misses this key and gets one item per weight.
  FontItemKey static_key{address, face_index, 0};
  if (auto it = caches.items.find(static_key); it != caches.items.end()) return it->second;
  FontItemKey weight_key{address, face_index, target_weight};
  if (auto it = caches.items.find(weight_key); it != caches.items.end()) return it->second;

  auto item = FontItem::from_data(std::move(*data), face_index, target_weight);
  // A failure is not stored, so the next request tries to build the item again.
  if (!item) return item;
  caches.items.insert_or_assign((*item)->variable_weight ? weight_key : static_key, *item);
  return item;
}

}  // namespace kgui
