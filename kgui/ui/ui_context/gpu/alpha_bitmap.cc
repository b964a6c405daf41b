/*
 * Builds a texture, sampler and bind group from a height and a run of bytes, working out the width
 * itself. Both public creators hand their format and labels to one helper, which passes each GPU
 * call through a GpuSteps and checks for failure once, after the last. The blocking submit stands
 * apart and shares no state with them.
 */
#include "kgui/ui/ui_context/gpu/alpha_bitmap.h"

#include <memory>

#include "kgui/ui/ui_context/gpu/gpu_step.h"

namespace kgui {
namespace {

struct BitmapLabels {
  const char* texture;
  const char* sampler;
  const char* bind_group;
};

// The width is rounded down, and bytes past the last whole texel grid are ignored: 10 bytes of R8
// at height 3 give 3 x 3 texels, and the tenth byte is not uploaded.
kgpu::Result<BitmapTexture> create_bitmap(const BitmapGpu& gpu, kgpu::TextureFormat format, uint32_t height,
                                          std::span<const uint8_t> bytes, const BitmapLabels& labels) {
  static constexpr uint8_t kTransparent[4] = {};
  const uint32_t bpp = kgpu::bytes_per_texel(format);
  uint32_t width = 1;
  // The zero test must come first, since it guards the division. The fallback also covers an empty
  // span: 0 / height is below any texel size.
  if (height == 0 || bytes.size() / height < bpp) {
    height = 1;
    bytes = std::span<const uint8_t>(kTransparent, bpp);
  } else {
    width = static_cast<uint32_t>(bytes.size() / height / bpp);
  }
  GpuSteps steps;
  BitmapTexture out;
  out.texture = steps.take(gpu.device.create_texture(
      {.label = labels.texture,
       .size = {width, height, 1},
       .format = format,
       .usage = kgpu::TextureUsage::TextureBinding | kgpu::TextureUsage::CopyDst | kgpu::TextureUsage::CopySrc}));
  if (out.texture) {
    // A failed write counts like a failed creation, so no texture with missing contents is
    // returned.
    steps.take(gpu.queue.write_texture({out.texture}, std::as_bytes(bytes.first(size_t{width} * height * bpp)),
                                       {.bytes_per_row = width * bpp, .rows_per_image = height}, {width, height, 1}));
  }
  kgpu::TextureView view = steps.view(out.texture);
  kgpu::Sampler sampler = steps.take(gpu.device.create_sampler(
      {.label = labels.sampler, .mag_filter = kgpu::FilterMode::Linear, .min_filter = kgpu::FilterMode::Linear}));
  auto binding = std::make_shared<TextureBinding>();
  binding->bind_group = steps.take(gpu.device.create_bind_group(
      {.label = labels.bind_group, .layout = gpu.bitmap_layout, .entries = {{0, view}, {1, sampler}}}));
  // Nothing reaches the caller unless all steps succeeded; on failure the handles made so far are
  // released with the locals.
  if (steps.failed()) return std::unexpected(*steps.error);
  out.binding = std::move(binding);
  return out;
}

}  // namespace

kgpu::Result<BitmapTexture> create_alpha_bitmap(const BitmapGpu& gpu, uint32_t height, std::span<const uint8_t> bytes) {
  return create_bitmap(gpu, kgpu::TextureFormat::R8Unorm, height, bytes,
                       {"alpha bitmap texture", "alpha bitmap sampler", "alpha bitmap bindgroup"});
}

kgpu::Result<BitmapTexture> create_rgba_bitmap(const BitmapGpu& gpu, uint32_t height, std::span<const uint8_t> bytes) {
  return create_bitmap(gpu, kgpu::TextureFormat::Rgba8Unorm, height, bytes,
                       {"rgba bitmap texture", "texture sampler", "texture bindgroup"});
}

// A refused submit returns at once, without waiting.
kgpu::Result<void> submit_and_wait(const kgpu::Device& device, const kgpu::Queue& queue, kgpu::CommandBuffer buffer) {
  if (auto r = queue.submit(std::move(buffer)); !r) return r;
  if (auto r = device.poll(kgpu::PollMode::Wait); !r) return std::unexpected(r.error());
  return {};
}

}  // namespace kgui
