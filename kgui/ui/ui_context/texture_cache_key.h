#pragma once

// TextureCacheKey: the key of the process-wide texture registries (icon textures in ui_icon/icon_registry.h,
// image textures in image_widget/image_registry.h): a GPU texture made from a registry entry (an icon raster,
// a decoded image) for one window's GPU.
//
//   IconTextureRegistry::lookup(TextureCacheKey<IconRasterHandle>{gpu.texture_token, raster});
//
// `token` is the TextureToken of the UiGpu the texture was created on; it is compared and hashed by its
// address only, so windows with different tokens never share a texture. `source` is a registry handle,
// compared by identity: two equal rasters that are different entries make different textures. The key holds
// its source, so a registered texture keeps the entry it was made from alive (the texture registries are
// therefore locked before the registries of their sources, never after).

#include <compare>
#include <cstdint>
#include <memory>

#include "klib/utils/map_utils/fnv1a.h"

namespace kgui {

// The identity of one window's GPU for texture sharing; holds nothing.
struct TextureToken {};

template <class SourceHandle>
struct TextureCacheKey {
  std::shared_ptr<const TextureToken> token;
  SourceHandle source;

  friend bool operator==(const TextureCacheKey& a, const TextureCacheKey& b) {
    return a.token == b.token && a.source == b.source;
  }
  friend std::strong_ordering operator<=>(const TextureCacheKey& a, const TextureCacheKey& b) {
    if (auto c = std::compare_three_way()(a.token.get(), b.token.get()); c != 0) return c;
    return a.source <=> b.source;
  }
  // The token's address, then the handle's hash and entry address.
  friend void feed_hash(klib::Fnv1a64& h, const TextureCacheKey& k) {
    feed_hash(h, k.token);
    feed_hash(h, k.source);
  }
};

}  // namespace kgui
