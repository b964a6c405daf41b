/*
 * Creates the textures that a multisampled 3-D view draws into and resolves to. The requested size
 * is first clamped to what the device allows, and the same extent then goes to all three textures,
 * so they match as attachments of one pass. The first creation that fails ends the function with
 * its error, and the caller gets no partial set.
 */
#include "games/play_base/render_utils/main_targets.h"

#include <algorithm>

namespace play_base {

TargetSize clamp_target_size(const kgpu::Device& device, uint32_t width, uint32_t height) {
  // The limit is raised to at least 1 because std::clamp is undefined when its lower bound exceeds
  // the upper one.
  const uint32_t max = std::max(device.limits().max_texture_dimension_2d, 1u);
  return {std::clamp(width, 1u, max), std::clamp(height, 1u, max)};
}

kgpu::Result<MainTargets> create_main_targets(const kgpu::Device& device, kgpu::TextureFormat color_format,
                                              uint32_t sample_count, uint32_t width, uint32_t height,
                                              kgpu::TextureUsage extra_resolve_usage) {
  using kgpu::TextureUsage;
  const TargetSize size = clamp_target_size(device, width, height);
  const kgpu::Extent3d extent{size.width, size.height, 1};
  const TextureUsage usage = TextureUsage::RenderAttachment | TextureUsage::TextureBinding;
  MainTargets targets;
  auto color = device.create_texture({.label = "basic main texture",
                                      .size = extent,
                                      .sample_count = sample_count,
                                      .format = color_format,
                                      .usage = usage});
  if (!color) return std::unexpected(std::move(color.error()));
  // A resolve target has to be single-sampled and of the colour target's format and size.
  auto resolve = device.create_texture({.label = "basic main texture resolve",
                                        .size = extent,
                                        .sample_count = 1,
                                        .format = color_format,
                                        .usage = usage | extra_resolve_usage});
  if (!resolve) return std::unexpected(std::move(resolve.error()));
  // The depth texture takes the colour's sample count, since the attachments of one render pass
  // must agree on it.
  auto depth = device.create_texture({.label = "basic main depth texture",
                                      .size = extent,
                                      .sample_count = sample_count,
                                      .format = kgpu::TextureFormat::Depth32Float,
                                      .usage = usage});
  if (!depth) return std::unexpected(std::move(depth.error()));
  return MainTargets{std::move(*color), std::move(*resolve), std::move(*depth)};
}

}  // namespace play_base
