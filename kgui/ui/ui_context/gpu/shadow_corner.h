#pragma once

// The GPU build of one blurred shadow corner for ShadowCacheV4: the corner of a box rounded by r drawn into a
// scratch texture, blurred across and down with the gaussian kernel of the key's sigma, read back, and
// uploaded again as an alpha bitmap whose texel (0, 0) is the shadow's fully transparent outer corner.
//
//   ShadowEntryV4 e = build_shadow_corner(gpu, key).value();
//
// Blocks the main thread on the GPU twice. The scratch textures have the corner's own size, so a corner larger
// than the window is built whole.

#include "kgpu/kgpu.h"
#include "kgui/ui/ui_context/shadow_cache_v4.h"

namespace kgui {

struct UiGpu;

// The corner square's side in logical units for a key: ceil((r + 2 b + 1/s) s) / s.
float shadow_corner_size(const ShadowKeyV4& key);

kgpu::Result<ShadowEntryV4> build_shadow_corner(const UiGpu& gpu, const ShadowKeyV4& key);

}  // namespace kgui
