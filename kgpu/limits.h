#pragma once

// RequiredLimits: the limits a device request asks for, named as WebGPU names them. A limit left empty is not
// asked for. A request that asks more than the adapter allows (for the alignments: a smaller alignment than
// the adapter needs) fails with a DeviceCreation error naming the limit. WebGPU limits without a Vulkan
// counterpart (bindings per bind group, colour attachment bytes per sample) are not part of it.
//
// The granted device reports the requested texture sizes and alignments as its limits, so that it refuses
// what a device of exactly those limits would refuse.

#include <cstdint>
#include <optional>

namespace kgpu {

struct RequiredLimits {
  std::optional<std::uint32_t> max_texture_dimension_1d;
  std::optional<std::uint32_t> max_texture_dimension_2d;
  std::optional<std::uint32_t> max_texture_dimension_3d;
  std::optional<std::uint32_t> max_texture_array_layers;
  std::optional<std::uint32_t> max_bind_groups;
  std::optional<std::uint32_t> max_dynamic_uniform_buffers_per_pipeline_layout;
  std::optional<std::uint32_t> max_dynamic_storage_buffers_per_pipeline_layout;
  std::optional<std::uint32_t> max_sampled_textures_per_shader_stage;
  std::optional<std::uint32_t> max_samplers_per_shader_stage;
  std::optional<std::uint32_t> max_storage_buffers_per_shader_stage;
  std::optional<std::uint32_t> max_storage_textures_per_shader_stage;
  std::optional<std::uint32_t> max_uniform_buffers_per_shader_stage;
  std::optional<std::uint64_t> max_uniform_buffer_binding_size;
  std::optional<std::uint64_t> max_storage_buffer_binding_size;
  std::optional<std::uint32_t> max_vertex_buffers;
  std::optional<std::uint64_t> max_buffer_size;
  std::optional<std::uint32_t> max_vertex_attributes;
  std::optional<std::uint32_t> max_vertex_buffer_array_stride;
  std::optional<std::uint32_t> max_inter_stage_shader_variables;
  std::optional<std::uint32_t> min_uniform_buffer_offset_alignment;
  std::optional<std::uint32_t> min_storage_buffer_offset_alignment;
  std::optional<std::uint32_t> max_color_attachments;
  std::optional<std::uint32_t> max_compute_workgroup_storage_size;
  std::optional<std::uint32_t> max_compute_invocations_per_workgroup;
  std::optional<std::uint32_t> max_compute_workgroup_size_x;
  std::optional<std::uint32_t> max_compute_workgroup_size_y;
  std::optional<std::uint32_t> max_compute_workgroup_size_z;
  std::optional<std::uint32_t> max_compute_workgroups_per_dimension;
};

}  // namespace kgpu
