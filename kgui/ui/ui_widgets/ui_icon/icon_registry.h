#pragma once

// The process-wide icon registries: every icon (an SVG text at a pixel size) is rasterised once and uploaded
// once per window GPU, however many widgets show it, and freed when the last of them lets go.
//
//   IconRasterHandle raster = icon_raster(check_mark_svg(), icon_px_size(16, ctx.meta.scale));
//   if (raster->coverage) {                              // else: the SVG failed; raster->coverage.error()
//     std::optional<IconTextureHandle> tex = icon_texture(*ctx.gpu, raster);
//     ctx.push_alpha_bitmap((*tex)->binding, quad);
//   }
//
// The raster registry keys on (pixel size, SVG bytes) and holds the coverage mask (SvgIcon::parse) or, when
// the SVG cannot be drawn, the error: a failure is remembered like a success, so a broken icon is parsed once
// and not again until its entry goes. The texture registry keys on (the window GPU's token, the raster
// handle) and holds the alpha bitmap made from the mask.
//
// Lifetime: an entry lives while some handle to it is held outside its registry (klib HashBoostRegistry);
// a texture entry's key holds its raster handle, so a raster lives at least as long as its textures.
// Threads: any; each registry's lock is held for one map operation only, never while rasterising or uploading.
// Lock order: icon texture registry, then icon raster registry (a texture key dropped under the texture
// registry's lock may release a raster).
// Pitfall: two threads that miss on the same key together both rasterise; the second insert wins and the
// first entry lives on for its holders only.

#include <algorithm>
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kgui/ui/ui_context/texture_binding.h"
#include "kgui/ui/ui_context/texture_cache_key.h"
#include "klib/utils/map_utils/hash_boost_btree_map.h"

namespace kgui {

struct UiGpu;

// Pixel size of an icon of `logical_size` at `scale` device pixels per unit: rounded half away from zero,
// saturated to u32 (negative and NaN give 0); 0 becomes 8.
uint32_t icon_px_size(float logical_size, float scale);

// The raster registry's key: the icon's edge in device pixels and its SVG text (owned).
struct IconRasterKey {
  uint32_t px_size = 0;
  std::vector<uint8_t> svg;

  friend bool operator==(const IconRasterKey&, const IconRasterKey&) = default;
  // Pixel size, then the bytes as unsigned, a prefix first.
  friend std::strong_ordering operator<=>(const IconRasterKey&, const IconRasterKey&) = default;
  friend void feed_hash(klib::Fnv1a64& h, const IconRasterKey& k) {
    feed_hash(h, k.px_size);
    h.write_bytes(k.svg);
  }
};

// The same key over borrowed bytes, for lookups that allocate nothing.
struct IconRasterKeyRef {
  uint32_t px_size = 0;
  std::span<const uint8_t> svg;

  friend bool operator==(const IconRasterKey& a, const IconRasterKeyRef& b) {
    return a.px_size == b.px_size && std::ranges::equal(a.svg, b.svg);
  }
  friend void feed_hash(klib::Fnv1a64& h, const IconRasterKeyRef& k) {
    feed_hash(h, k.px_size);
    h.write_bytes(k.svg);
  }
};

// An icon rasterised at `px_size`: the px_size x px_size coverage mask, or why the SVG could not be drawn.
struct IconRaster {
  uint32_t px_size = 0;
  std::expected<std::vector<uint8_t>, std::string> coverage;
};

struct IconRasterTag {};
struct IconTextureTag {};
using IconRasterRegistry = klib::HashBoostRegistry<IconRasterKey, IconRaster, IconRasterTag>;
using IconRasterHandle = IconRasterRegistry::Handle;
using IconTextureKey = TextureCacheKey<IconRasterHandle>;
using IconTextureRegistry = klib::HashBoostRegistry<IconTextureKey, BitmapTexture, IconTextureTag>;
using IconTextureHandle = IconTextureRegistry::Handle;

// The registered raster of `svg` at `px_size`; on a miss the SVG is rasterised (with the registry's lock let
// go) and registered, failed or not.
IconRasterHandle icon_raster(std::span<const uint8_t> svg, uint32_t px_size);
inline IconRasterHandle icon_raster(std::string_view svg, uint32_t px_size) {
  return icon_raster(std::span(reinterpret_cast<const uint8_t*>(svg.data()), svg.size()), px_size);
}

// The registered alpha texture of `raster` on `gpu`; on a miss it is created and registered. None when the
// raster holds an error or the texture cannot be created (logged).
std::optional<IconTextureHandle> icon_texture(const UiGpu& gpu, const IconRasterHandle& raster);

}  // namespace kgui
