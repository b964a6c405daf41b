#include "kgui/ui/ui_context/gpu/alpha_bitmap.h"

#include "kgui/ui/ui_context/gpu/gpu_step.h"
#include "kgui/ui/ui_context/gpu/ui_pipelines.h"

namespace kgui {

kgpu::Result<AlphaBitmap> create_alpha_bitmap(const UiGpu& gpu, uint32_t height, std::span<const uint8_t> bytes) {
  static constexpr uint8_t kEmpty[1] = {0};
  uint32_t width = 1;
  if (height == 0 || bytes.size() < height) {
    height = 1;
    bytes = kEmpty;
  } else {
    width = static_cast<uint32_t>(bytes.size() / height);
  }
  GpuSteps steps;
  AlphaBitmap out;
  out.texture = steps.take(gpu.device.create_texture({.label = "alpha bitmap texture",
                                                      .size = {width, height, 1},
                                                      .format = kgpu::TextureFormat::R8Unorm,
                                                      .usage = kgpu::TextureUsage::TextureBinding |
                                                               kgpu::TextureUsage::CopyDst |
                                                               kgpu::TextureUsage::CopySrc}));
  if (out.texture) {
    steps.take(gpu.queue.write_texture({out.texture}, std::as_bytes(bytes.first(size_t{width} * height)),
                                       {.bytes_per_row = width, .rows_per_image = height}, {width, height, 1}));
  }
  kgpu::TextureView view = steps.view(out.texture);
  kgpu::Sampler sampler = steps.take(gpu.device.create_sampler(
      {.label = "alpha bitmap sampler", .mag_filter = kgpu::FilterMode::Linear, .min_filter = kgpu::FilterMode::Linear}));
  auto binding = std::make_shared<TextureBinding>();
  binding->bind_group = steps.take(gpu.device.create_bind_group({.label = "alpha bitmap bindgroup",
                                                                 .layout = gpu.bitmap_texture_layout,
                                                                 .entries = {{0, view}, {1, sampler}}}));
  if (steps.failed()) return std::unexpected(*steps.error);
  out.binding = std::move(binding);
  return out;
}

kgpu::Result<void> submit_and_wait(const kgpu::Device& device, const kgpu::Queue& queue, kgpu::CommandBuffer buffer) {
  if (auto r = queue.submit(std::move(buffer)); !r) return r;
  if (auto r = device.poll(kgpu::PollMode::Wait); !r) return std::unexpected(r.error());
  return {};
}

}  // namespace kgui
