#pragma once

// Standalone bitmap textures that bitmap ops draw: single-channel coverage (blurred shadow corners, glyphs too
// large for an atlas, image masks) and premultiplied RGBA (colour glyphs too large for an atlas), and the
// blocking submit the corner build uses.
//
//   BitmapTexture corner = *create_alpha_bitmap({device, queue, bitmap_layout}, px, bytes);  // width = bytes / px
//   ctx.push_alpha_bitmap(corner.binding, vertices);
//
// The texture can be copied from as well as sampled (tests and the corner build read bitmaps back).

#include <cstdint>
#include <span>

#include "kgpu/kgpu.h"
#include "kgui/ui/ui_context/texture_binding.h"

namespace kgui {

// What making a bitmap needs of a window's GPU: the device, its queue and the bitmap bind-group layout.
struct BitmapGpu {
  const kgpu::Device& device;
  const kgpu::Queue& queue;
  const kgpu::BindGroupLayout& bitmap_layout;
};

// A width x height texture of `bytes` (rows tightly packed, width = bytes / height / bytes per texel), with its
// sampler and a bind group in the bitmap layout. A height of 0, or too few bytes for one texel per row, gives
// a 1 x 1 transparent bitmap.
kgpu::Result<BitmapTexture> create_alpha_bitmap(const BitmapGpu& gpu, uint32_t height, std::span<const uint8_t> bytes);
kgpu::Result<BitmapTexture> create_rgba_bitmap(const BitmapGpu& gpu, uint32_t height, std::span<const uint8_t> bytes);

// Submits one command buffer and waits until the device has finished it.
kgpu::Result<void> submit_and_wait(const kgpu::Device& device, const kgpu::Queue& queue, kgpu::CommandBuffer buffer);

}  // namespace kgui
