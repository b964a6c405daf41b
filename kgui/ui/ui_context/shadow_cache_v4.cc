/*
 * Stores and finds shadow corner textures by key, and turns the slices of a box into one triangle
 * strip. The lookups share the map, while the strip builder touches no state.
 */
#include "kgui/ui/ui_context/shadow_cache_v4.h"

namespace kgui {

size_t ShadowKeyV4Hash::operator()(const ShadowKeyV4& k) const {
  size_t h = 0xcbf29ce484222325ull;
  for (uint32_t b : k.bits()) h = (h ^ b) * 0x100000001b3ull;
  return h;
}

std::shared_ptr<const TextureBinding> ShadowCacheV4::get(const ShadowKeyV4& key) const {
  auto it = map_.find(key);
  // Null means a miss, or an entry stored with a null binding.
  return it == map_.end() ? nullptr : it->second.bitmap.binding;
}

std::shared_ptr<const TextureBinding> ShadowCacheV4::put(const ShadowKeyV4& key, ShadowEntryV4 entry) {
  ShadowEntryV4& slot = map_.insert_or_assign(key, std::move(entry)).first->second;
  return slot.bitmap.binding;
}

std::vector<TexturedVertex> ShadowCacheV4::nine_slice_vertexs(std::span<const BoxSegment> strips, uint32_t colour) {
  std::vector<TexturedVertex> out;
  // Eight strips take 8 x 4 + 7 x 2 = 46 vertices, so this avoids regrowth.
  out.reserve(48);
  for (const BoxSegment& s : strips) {
    const TexturedVertex first{colour, s.u0, s.t0, s.rect.left, s.rect.top, 0};
    if (!out.empty()) {
      // A copy, so growing the vector cannot invalidate it.
      const TexturedVertex last = out.back();
      out.push_back(last);
      out.push_back(first);
    }
    out.push_back(first);
    out.push_back({colour, s.u0, s.t1, s.rect.left, s.rect.bottom, 0});
    out.push_back({colour, s.u1, s.t0, s.rect.right, s.rect.top, 0});
    out.push_back({colour, s.u1, s.t1, s.rect.right, s.rect.bottom, 0});
  }
  return out;
}

}  // namespace kgui
