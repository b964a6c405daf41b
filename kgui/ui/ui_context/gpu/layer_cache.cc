/*
 * Keeps a layer's pixels in a texture of its own, made lazily and filled by copying from a larger
 * source texture. The copy first clips the layer's area against the source, then asks for the
 * cache, so an area with nothing to copy creates no texture. Both functions work on the same
 * CompositionState, which holds the texture and its binding between calls.
 */
#include "kgui/ui/ui_context/gpu/layer_cache.h"

#include <algorithm>

#include "kgui/ui/ui_context/gpu/gpu_step.h"
#include "kgui/ui/ui_context/gpu/ui_pipelines.h"
#include "klib/macros/logger.h"

namespace kgui {

const TextureBinding* layer_cache(const UiGpu& gpu, CompositionState& state) {
  // An existing binding is returned without looking at the placement, so a new size takes effect
  // only once `cache_binding` has been cleared.
  if (state.cache_binding) return state.cache_binding.get();
  const CachePlacement& p = state.placement;
  if (p.width == 0 || p.height == 0 || p.depth == 0) return nullptr;
  GpuSteps steps;
  using kgpu::TextureUsage;
  kgpu::Texture texture = steps.take(gpu.device.create_texture(
      {.label = "composite cache tex",
       .size = {p.width, p.height, p.depth},
       .format = gpu.targets.render_texture.format(),
       .usage = TextureUsage::CopySrc | TextureUsage::CopyDst | TextureUsage::TextureBinding}));
  kgpu::TextureView view = steps.view(texture);
  kgpu::Sampler sampler = steps.take(gpu.device.create_sampler({.label = "composite cache sampler",
                                                                .mag_filter = kgpu::FilterMode::Linear,
                                                                .min_filter = kgpu::FilterMode::Linear}));
  auto binding = std::make_shared<TextureBinding>();
  binding->bind_group = steps.take(gpu.device.create_bind_group({.label = "composite cache bindgroup",
                                                                 .layout = gpu.bitmap_texture_layout,
                                                                 .entries = {{0, view}, {1, sampler}}}));
  if (steps.failed()) {
    KLOG_ERROR("kgui::ui::ui_context", "Failed to create the layer cache: {}", steps.error->message);
    return nullptr;
  }
  // Texture and binding are stored together, after the check. A failed attempt leaves the state
  // untouched, and the next call tries again.
  state.cache_texture = std::move(texture);
  state.cache_binding = std::move(binding);
  return state.cache_binding.get();
}

void copy_into_layer_cache(kgpu::CommandEncoder& encoder, const UiGpu& gpu, const kgpu::Texture& source,
                           CompositionState& state) {
  const CachePlacement& p = state.placement;
  // Per axis: the source from max(origin, 0), the cache from max(-origin, 0), as far as both reach.
  auto axis = [](int64_t origin, int64_t source_len, int64_t cache_len) {
    const int64_t from = std::max<int64_t>(origin, 0), to = std::max<int64_t>(-origin, 0);
    return std::array<int64_t, 3>{from, to, std::min(source_len - from, cache_len - to)};
  };
  const auto [sx, dx, w] = axis(p.x, source.width(), p.width);
  const auto [sy, dy, h] = axis(p.y, source.height(), p.height);
  if (w <= 0 || h <= 0) return;
  // Called for its effect: it makes sure `state.cache_texture` exists before the copy names it.
  if (layer_cache(gpu, state) == nullptr) return;
  // The casts lose no sign: offsets are clamped to 0 or more and both lengths are positive here.
  // Cache texels outside the copied rectangle keep their contents.
  encoder.copy_texture_to_texture({source, {static_cast<uint32_t>(sx), static_cast<uint32_t>(sy), 0}},
                                  {state.cache_texture, {static_cast<uint32_t>(dx), static_cast<uint32_t>(dy), 0}},
                                  {static_cast<uint32_t>(w), static_cast<uint32_t>(h), p.depth});
}

}  // namespace kgui
