#pragma once

// The three render targets of a 3-D view: the multisampled colour and depth targets it draws into and
// the single-sample texture the colour resolves into. They hold no views: a frame makes its own.

#include <cstdint>

#include "kgpu/kgpu.h"

namespace play_base {

struct MainTargets {
  kgpu::Texture color;    // "basic main texture"
  kgpu::Texture resolve;  // "basic main texture resolve"
  kgpu::Texture depth;    // "basic main depth texture", Depth32Float
};

// Width and height of the targets for a view of `width` x `height` pixels: each kept within 1 and the
// device's largest 2-D texture, so that an empty or oversized view still gets valid targets.
struct TargetSize {
  uint32_t width = 1;
  uint32_t height = 1;
  friend bool operator==(const TargetSize&, const TargetSize&) = default;
};
TargetSize clamp_target_size(const kgpu::Device& device, uint32_t width, uint32_t height);

// Creates colour, resolve and depth, in that order, at the clamped size. All are render attachments
// and texture bindings; `extra_resolve_usage` is added to the resolve texture (CopySrc when the image
// is read back).
kgpu::Result<MainTargets> create_main_targets(const kgpu::Device& device, kgpu::TextureFormat color_format,
                                              uint32_t sample_count, uint32_t width, uint32_t height,
                                              kgpu::TextureUsage extra_resolve_usage = kgpu::TextureUsage::None);

}  // namespace play_base
