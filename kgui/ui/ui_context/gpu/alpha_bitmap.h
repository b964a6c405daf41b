#pragma once

// Single-channel textures that alpha-bitmap ops draw (blurred shadow corners; glyphs and image masks later),
// and the blocking submit the corner build uses.
//
//   AlphaBitmap corner = create_alpha_bitmap(gpu, px, bytes);   // width = bytes / px
//   ctx.push_alpha_bitmap(corner.binding, vertices);

#include <cstdint>
#include <span>

#include "kgpu/kgpu.h"
#include "kgui/ui/ui_context/shadow_cache_v4.h"

namespace kgui {

struct UiGpu;

// A width x height R8 texture of `bytes` (width = bytes / height, rows tightly packed; copyable both ways), with
// its sampler and a bind group in the bitmap layout. A height of 0 or fewer bytes than rows gives a 1 x 1 bitmap of one 0 byte.
kgpu::Result<AlphaBitmap> create_alpha_bitmap(const UiGpu& gpu, uint32_t height, std::span<const uint8_t> bytes);

// Submits one command buffer and waits until the device has finished it.
kgpu::Result<void> submit_and_wait(const kgpu::Device& device, const kgpu::Queue& queue, kgpu::CommandBuffer buffer);

}  // namespace kgui
