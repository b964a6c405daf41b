#pragma once

// The process-wide image registries: a picture shown by several widgets is decoded once and uploaded once per
// window GPU, and freed as soon as no widget shows it.
//
//   std::optional<ImageSourceKey> src = ImageSourceKey::of(source);             // none for provider sources
//   std::optional<DecodedImageHandle> img = find_decoded_image(*src);          // the widest decoded form
//   if (!img) img = register_decoded_image(ImageCacheKey{0, w, h, 0, *src}, std::move(rgba), source);
//
// - The decoded image registry keys on ImageCacheKey (one decoded form of one source) and holds the pixels.
// - The image texture registry keys on TextureCacheKey (a window GPU's token and a decoded image handle) and
//   holds the RGBA texture made from the pixels.
// - ImageSourceIndex lists, per source, the keys of its decoded forms that are alive in the decoded image
//   registry; a decoded entry leaves the index when it is destroyed.
//
// A byte source is known by the address and the length of its bytes. So that freed bytes whose address is
// reused by new bytes of the same length can never be mistaken for the old picture, a decoded entry made from
// shared bytes keeps a share of them for as long as it lives.
//
// Threads: any. Each lock is held for one operation only, never while decoding or uploading.
// Lock order: image texture registry, then decoded image registry, then image source index (a texture key
// dropped under the texture registry's lock may destroy a decoded image, which looks its key up in the decoded
// image registry and then takes the index's lock). The index's lock and the decoded image registry's are never
// held together.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "kgui/ui/ui_context/texture_binding.h"
#include "kgui/ui/ui_context/texture_cache_key.h"
#include "klib/utils/array_utils/hybrid_vec.h"
#include "klib/utils/image_utils/types.h"
#include "klib/utils/map_utils/hash_boost_btree_map.h"

namespace kgui {

// The identity of a shareable image source: a path (equal when its components are), or the address and
// length of byte data (shared and static bytes alike).
struct ImageSourceKey {
  struct Bytes {
    uint64_t address = 0;
    uint64_t len = 0;
    friend bool operator==(const Bytes&, const Bytes&) = default;
    friend std::strong_ordering operator<=>(const Bytes&, const Bytes&) = default;
  };
  std::variant<std::filesystem::path, Bytes> id;

  // None for a source made by a caller's own provider, which has no identity.
  static std::optional<ImageSourceKey> of(const klib::ImageSource& source);

  friend bool operator==(const ImageSourceKey&, const ImageSourceKey&) = default;
  friend std::strong_ordering operator<=>(const ImageSourceKey& a, const ImageSourceKey& b);
  // The variant number (u64), then the path's components or the address and the length.
  friend void feed_hash(klib::Fnv1a64& h, const ImageSourceKey& k);
};

// One decoded form of a source; `kind` 0 with `variant` 0 is the plain decoding at the file's own size.
struct ImageCacheKey {
  uint8_t kind = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t variant = 0;
  ImageSourceKey source;

  friend bool operator==(const ImageCacheKey&, const ImageCacheKey&) = default;
  friend std::strong_ordering operator<=>(const ImageCacheKey&, const ImageCacheKey&) = default;
  friend void feed_hash(klib::Fnv1a64& h, const ImageCacheKey& k) {
    feed_hash(h, k.kind);
    feed_hash(h, k.width);
    feed_hash(h, k.height);
    feed_hash(h, k.variant);
    feed_hash(h, k.source);
  }
};

// A decoded image in the registry: RGBA pixels (4 bytes a pixel, rows top to bottom) and its own key. Its
// destruction takes its key out of ImageSourceIndex, unless a newer entry of an equal key displaced it.
class DecodedImageEntry {
 public:
  DecodedImageEntry(ImageCacheKey key, std::vector<uint8_t> pixels, std::shared_ptr<const void> source_bytes)
      : key_(std::move(key)), pixels_(std::move(pixels)), source_bytes_(std::move(source_bytes)) {}
  DecodedImageEntry(DecodedImageEntry&& other) noexcept
      : key_(std::move(other.key_)),
        pixels_(std::move(other.pixels_)),
        source_bytes_(std::move(other.source_bytes_)),
        indexed_(std::exchange(other.indexed_, false)) {}
  DecodedImageEntry& operator=(DecodedImageEntry&&) = delete;
  ~DecodedImageEntry();

  const ImageCacheKey& key() const { return key_; }
  const std::vector<uint8_t>& pixels() const { return pixels_; }

 private:
  ImageCacheKey key_;
  std::vector<uint8_t> pixels_;
  // The shared bytes the image was decoded from, kept so that their address is not reused while it is a key.
  std::shared_ptr<const void> source_bytes_;
  bool indexed_ = true;  // false once moved from
};

struct DecodedImageTag {};
struct ImageTextureTag {};
using DecodedImageRegistry = klib::HashBoostRegistry<ImageCacheKey, DecodedImageEntry, DecodedImageTag>;
using DecodedImageHandle = DecodedImageRegistry::Handle;
using ImageTextureKey = TextureCacheKey<DecodedImageHandle>;
using ImageTextureRegistry = klib::HashBoostRegistry<ImageTextureKey, BitmapTexture, ImageTextureTag>;
using ImageTextureHandle = ImageTextureRegistry::Handle;

// Per source, the keys of its decoded forms alive in the decoded image registry.
class ImageSourceIndex {
 public:
  using Keys = klib::HybridVec<ImageCacheKey, 1>;
  // Records `key` under `source`; a key recorded already is not added twice.
  static void register_key(const ImageSourceKey& source, const ImageCacheKey& key);
  // A copy of the keys recorded for `source`; none when the source is not in the index.
  static std::optional<Keys> keys_for(const ImageSourceKey& source);
  // Forgets `key` under its own source; the source leaves the index with its last key.
  static void unregister(const ImageCacheKey& key);
};

// Registers decoded pixels under `key` (whose source is `source`'s identity) and then records the key in the
// index; returns the registry's handle. A decoder calls it with the registry's lock let go.
DecodedImageHandle register_decoded_image(ImageCacheKey key, std::vector<uint8_t> pixels,
                                          const klib::ImageSource& source);
// Of the decoded forms of `source` in the index, the widest one still in the registry.
std::optional<DecodedImageHandle> find_decoded_image(const ImageSourceKey& source);

}  // namespace kgui
