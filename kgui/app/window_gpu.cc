/*
 * Stateless helpers with one step that can fail. The limits computed from an adapter are meant to
 * be passed on to the device request, which turns a refusal into a string. Format and present mode
 * are picked from the lists a surface offers, without touching the device.
 */
#include "kgui/app/window_gpu.h"

#include <algorithm>

namespace kgui {

// Apart from the 2-D texture size, the numbers are not compared with the adapter, so raising one
// can make the device request fail on adapters that offer less. The two offset alignments run the
// other way: a smaller number demands more.
kgpu::RequiredLimits window_device_limits(const kgpu::Limits& adapter) {
  return {
      .max_texture_dimension_2d = adapter.max_texture_dimension_2d,
      .max_texture_array_layers = 256,
      .max_bind_groups = 4,
      .max_dynamic_uniform_buffers_per_pipeline_layout = 8,
      .max_dynamic_storage_buffers_per_pipeline_layout = 4,
      .max_sampled_textures_per_shader_stage = 16,
      .max_samplers_per_shader_stage = 16,
      .max_storage_buffers_per_shader_stage = 4,
      .max_storage_textures_per_shader_stage = 4,
      .max_uniform_buffers_per_shader_stage = 12,
      .max_uniform_buffer_binding_size = 16'384,
      .max_storage_buffer_binding_size = 134'217'728,
      .max_vertex_buffers = 8,
      .max_buffer_size = 268'435'456,
      .max_vertex_attributes = 16,
      .max_vertex_buffer_array_stride = 2'048,
      .max_inter_stage_shader_variables = 15,
      .min_uniform_buffer_offset_alignment = 256,
      .min_storage_buffer_offset_alignment = 256,
      .max_color_attachments = 4,
      .max_compute_workgroup_storage_size = 16'352,
      .max_compute_invocations_per_workgroup = 256,
      .max_compute_workgroup_size_x = 256,
      .max_compute_workgroup_size_y = 256,
      .max_compute_workgroup_size_z = 64,
      .max_compute_workgroups_per_dimension = 65'535,
  };
}

std::expected<kgpu::Device, std::string> request_window_device(const kgpu::Adapter& adapter,
                                                               const kgpu::RequiredLimits& limits) {
  auto device = adapter.request_device({.label = "device_for_window", .required_limits = limits});
  if (!device) return std::unexpected("Failed to create device: " + device.error().message);
  return std::move(*device);
}

std::optional<kgpu::TextureFormat> choose_surface_format(std::span<const kgpu::TextureFormat> formats) {
  // Must come first, since front() on an empty span is undefined.
  if (formats.empty()) return std::nullopt;
  // The search keeps the surface's order: from Bgra8UnormSrgb, Rgba8UnormSrgb, Bgra8Unorm,
  // Rgba8Unorm it stops at Bgra8Unorm.
  auto plain = std::ranges::find_if(formats, [](kgpu::TextureFormat f) { return !kgpu::is_srgb(f); });
  return plain != formats.end() ? *plain : formats.front();
}

kgpu::PresentMode choose_present_mode(bool relaxed_vsync, std::span<const kgpu::PresentMode> offered) {
  if (relaxed_vsync && std::ranges::find(offered, kgpu::PresentMode::FifoRelaxed) != offered.end()) {
    return kgpu::PresentMode::FifoRelaxed;
  }
  // Returned without looking in the list, so even an empty one yields Fifo.
  return kgpu::PresentMode::Fifo;
}

}  // namespace kgui
