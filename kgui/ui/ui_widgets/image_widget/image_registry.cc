/*
 * Turns an image source into an identity key and keeps a process-wide map from that identity to
 * the cache keys of its decoded pictures. Registering a picture puts the entry into the decoded
 * image registry and then lists its key here; a search goes the other way, from source to listed
 * keys to a registry handle. The entry's destructor closes the circle by unlisting the key. The
 * map is reached under its own lock, which each index operation takes and releases itself.
 */
#include "kgui/ui/ui_widgets/image_widget/image_registry.h"

#include <unordered_map>

#include "klib/sync/locks/tiny_lock.h"

namespace kgui {

std::optional<ImageSourceKey> ImageSourceKey::of(const klib::ImageSource& source) {
  using Src = klib::ImageSource;
  return std::visit(
      [](const auto& s) -> std::optional<ImageSourceKey> {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, Src::Path>) {
          return ImageSourceKey{s.path};
        } else if constexpr (std::is_same_v<T, Src::Bytes>) {
          // Byte sources without data all share the key {0, 0}.
          if (!s.data) return ImageSourceKey{Bytes{0, 0}};
          // Identity is by address, not content: two buffers with equal bytes at different
          // addresses give different keys and are decoded separately.
          return ImageSourceKey{Bytes{reinterpret_cast<uintptr_t>(s.data->data()), s.data->size()}};
        } else if constexpr (std::is_same_v<T, Src::StaticBytes>) {
          return ImageSourceKey{Bytes{reinterpret_cast<uintptr_t>(s.data.data()), s.data.size()}};
        } else {
          return std::nullopt;
        }
      },
      source.variant());
}

std::strong_ordering operator<=>(const ImageSourceKey& a, const ImageSourceKey& b) {
  // Paths (index 0) sort before byte keys (index 1). Past this line both sides hold the same
  // alternative, so the std::get calls on b cannot throw.
  if (auto c = a.id.index() <=> b.id.index(); c != 0) return c;
  if (const auto* pa = std::get_if<std::filesystem::path>(&a.id)) {
    const int c = pa->compare(std::get<std::filesystem::path>(b.id));
    return c <=> 0;
  }
  return std::get<ImageSourceKey::Bytes>(a.id) <=> std::get<ImageSourceKey::Bytes>(b.id);
}

void feed_hash(klib::Fnv1a64& h, const ImageSourceKey& k) {
  h.write_int<uint64_t>(k.id.index());
  if (const auto* path = std::get_if<std::filesystem::path>(&k.id)) {
    feed_hash(h, *path);
  } else {
    const auto& bytes = std::get<ImageSourceKey::Bytes>(k.id);
    h.write_int(bytes.address);
    h.write_int(bytes.len);
  }
}

namespace {

using IndexMap = std::unordered_map<ImageSourceKey, ImageSourceIndex::Keys, klib::Fnv1aHash>;

// Never destroyed, so that entries released during process exit still find it.
klib::TinyLock<IndexMap>& source_index() {
  static auto* const index = new klib::TinyLock<IndexMap>();
  return *index;
}

}  // namespace

void ImageSourceIndex::register_key(const ImageSourceKey& source, const ImageCacheKey& key) {
  auto map = source_index().lock();
  // Creates an empty list for a new source; the lock is held until the key is pushed, so no other
  // thread sees it empty.
  Keys& keys = (*map)[source];
  for (const ImageCacheKey& k : keys) {
    if (k == key) return;
  }
  keys.push(key);
}

std::optional<ImageSourceIndex::Keys> ImageSourceIndex::keys_for(const ImageSourceKey& source) {
  auto map = source_index().lock();
  auto it = map->find(source);
  if (it == map->end()) return std::nullopt;
  return it->second;
}

void ImageSourceIndex::unregister(const ImageCacheKey& key) {
  auto map = source_index().lock();
  auto it = map->find(key.source);
  if (it == map->end()) return;
  Keys& keys = it->second;
  for (size_t i = 0; i < keys.len(); ++i) {
    if (keys[i] == key) {
      keys.swap_remove(i);
      // Registration keeps keys unique, so one removal is enough, and the loop must not go on over
      // the changed list.
      break;
    }
  }
  if (keys.empty()) map->erase(it);
}

DecodedImageEntry::~DecodedImageEntry() {
  // An entry displaced by a newer one of an equal key (two decodes of the same form that ended together)
  // leaves the key listed for that one. Runs with no registry lock held, or only the texture registry's,
  // which comes before the decoded image registry's.
  if (indexed_ && !DecodedImageRegistry::lookup(key_)) ImageSourceIndex::unregister(key_);
}

DecodedImageHandle register_decoded_image(ImageCacheKey key, std::vector<uint8_t> pixels,
                                          const klib::ImageSource& source) {
  std::shared_ptr<const void> bytes;
  if (const auto* shared = std::get_if<klib::ImageSource::Bytes>(&source.variant())) bytes = shared->data;
  // `key` is moved into the registry below, while the entry and the index each still need its
  // value.
  ImageCacheKey indexed = key;
  DecodedImageHandle handle =
      DecodedImageRegistry::insert(std::move(key), DecodedImageEntry(indexed, std::move(pixels), std::move(bytes)));
  // Comes after the insert so that a listed key can already be looked up; `handle` keeps the entry
  // alive meanwhile.
  ImageSourceIndex::register_key(indexed.source, indexed);
  return handle;
}

std::optional<DecodedImageHandle> find_decoded_image(const ImageSourceKey& source) {
  std::optional<ImageSourceIndex::Keys> keys = ImageSourceIndex::keys_for(source);
  if (!keys || keys->empty()) return std::nullopt;
  // Points into the local copy of the list, so it stays valid with the index unlocked.
  const ImageCacheKey* widest = &(*keys)[0];
  for (const ImageCacheKey& k : *keys) {
    // Strictly wider wins, so ties keep the earlier key: widths 64, 256, 256 pick the second.
    if (k.width > widest->width) widest = &k;
  }
  return DecodedImageRegistry::lookup(*widest);
}

}  // namespace kgui
