#pragma once

// ShadowCacheV4: the blurred corners of rounded-rectangle shadows, one single-channel texture per (radius,
// blur, scale, sigma), kept in each window's context. Every box with equal corner radii draws its shadow from
// one corner in nine slices (four mirrored corners, four stretched edges, and a solid centre recorded apart).
//
//   ShadowKeyV4 key{q(r), q(blur), scale, q(sigma)};
//   auto corner = ctx.shadow_cache.get(key);
//   if (!corner) corner = ctx.shadow_v4(key);             // built on the GPU, once (gpu/shadow_corner.h)
//   ctx.push_alpha_bitmap(corner, ShadowCacheV4::nine_slice_vertexs(strips.view(), colour));
//
// Entries are never dropped one by one: the whole map is emptied when the window's pixel size changes
// (UiContextData::reset_shadow_cache), since every corner's blur depends on it. A recorded op keeps its
// corner's texture alive through its shared binding. Main thread, under the window's context lock.

#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

#include "kgpu/resources.h"
#include "kgui/ui/ui_context/render_operations.h"
#include "kgui/ui/ui_geometry/rounded_box.h"

namespace kgui {

// Quantised corner radius, quantised blur radius, scale, quantised sigma; compared and hashed by their bit
// patterns (0.0 and -0.0 are different keys).
struct ShadowKeyV4 {
  float radius = 0, blur = 0, scale = 0, sigma = 0;
  friend bool operator==(const ShadowKeyV4& a, const ShadowKeyV4& b) { return a.bits() == b.bits(); }
  std::array<uint32_t, 4> bits() const {
    return {std::bit_cast<uint32_t>(radius), std::bit_cast<uint32_t>(blur), std::bit_cast<uint32_t>(scale),
            std::bit_cast<uint32_t>(sigma)};
  }
};

struct ShadowKeyV4Hash {
  size_t operator()(const ShadowKeyV4& k) const;
};

struct ShadowEntryV4 {
  BitmapTexture bitmap;  // single-channel coverage
  uint32_t size_px = 0;  // the corner square's side in device pixels
};

class ShadowCacheV4 {
 public:
  std::shared_ptr<const TextureBinding> get(const ShadowKeyV4& key) const;
  // Stores `entry` under `key`, replacing (and releasing) what was there; returns the entry's binding.
  std::shared_ptr<const TextureBinding> put(const ShadowKeyV4& key, ShadowEntryV4 entry);
  void clear() { map_.clear(); }
  size_t size() const { return map_.size(); }

  // The strips as one triangle strip of textured vertices in `colour`: four vertices a strip, (x0, y0 | u0, t0),
  // (x0, y1 | u0, t1), (x1, y0 | u1, t0), (x1, y1 | u1, t1), joined by repeating the previous strip's last and
  // the next strip's first vertex (triangles without area).
  static std::vector<TexturedVertex> nine_slice_vertexs(std::span<const BoxSegment> strips, uint32_t colour);

 private:
  std::unordered_map<ShadowKeyV4, ShadowEntryV4, ShadowKeyV4Hash> map_;
};

}  // namespace kgui
