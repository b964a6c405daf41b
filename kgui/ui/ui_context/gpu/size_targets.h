#pragma once

// SizeTargets: everything of a window's drawing that depends on its size in device pixels: the offscreen
// textures the frame draws into, the blur and gradient pipelines and the bind groups that sample those textures.
// The set is built for one size and replaced whole when the size changes (resize_window_context); the old set's
// objects go once the last frame that used them has finished on the GPU.
//
//   GpuSteps steps;
//   SizeTargets targets = create_size_dependent_targets(steps, device, {800, 600}, blur, meta, gauss, metas,
//                                                       bitmap_layout);
//   if (steps.failed()) ...

#include <array>
#include <cstdint>
#include <string>

#include "kgpu/kgpu.h"
#include "kgui/ui/ui_context/gpu/gpu_step.h"

namespace kgui {

class UiContextMeta;

// A buffer that a frame replaces by a larger one when its content does not fit; never shrunk.
struct GrowableBuffer {
  kgpu::Buffer buffer;
  uint64_t capacity = 0;
  kgpu::BufferUsage usage = kgpu::BufferUsage::None;
};
GrowableBuffer create_growable_buffer(GpuSteps& steps, const kgpu::Device& device, const std::string& label,
                                      uint64_t capacity, kgpu::BufferUsage usage);

// The separable blur's two passes. The shadow cache builds its own copy under its own label.
struct BlurProgram {
  kgpu::ShaderModule vs_x, vs_y, fs_x, fs_y;
};
BlurProgram create_blur_program(GpuSteps& steps, const kgpu::Device& device, const std::string& label = {});

// Gradient uniforms are bound in windows of this many bytes, at a dynamic offset of this times the gradient's
// index.
inline constexpr uint32_t kGradientUniformStride = 256;
constexpr uint32_t gradient_dynamic_offset(uint32_t index) { return kGradientUniformStride * index; }

struct SizeTargets {
  // width x height, one sample, Rgba8Unorm.
  kgpu::Texture render_texture;
  kgpu::Texture shadow_texture;
  kgpu::Texture blur_texture;
  kgpu::Texture opacity_texture;
  // The multisampled drawing target; empty when the sample count is 1.
  kgpu::Texture msaa_texture;

  kgpu::BindGroupLayout blur_layout;
  kgpu::Sampler blur_sampler;
  kgpu::BindGroup blur_x_bind_group;         // samples the render texture
  kgpu::BindGroup blur_shadow_x_bind_group;  // samples the shadow texture
  kgpu::BindGroup blur_y_bind_group;         // samples the blur texture
  kgpu::BindGroup opacity_bind_group;        // the opacity texture, nearest filtering, bitmap layout
  kgpu::PipelineLayout blur_pipeline_layout;
  kgpu::RenderPipeline blur_x_pipeline;
  kgpu::RenderPipeline blur_y_pipeline;
  kgpu::RenderPipeline blur_x_no_msaa_pipeline;
  kgpu::RenderPipeline blur_shadow_y_pipeline;

  kgpu::BindGroupLayout gradient_layout;
  GrowableBuffer gradient_vertices;
  GrowableBuffer gradient_uniform_list;
  GrowableBuffer gradient_stops;
  kgpu::BindGroup gradient_bind_group;
  kgpu::RenderPipeline gradient_pipeline;

  // The render texture in the bitmap layout, magnified linearly and with nearest filtering.
  kgpu::BindGroup texture_bind_group_linear;
  kgpu::BindGroup texture_bind_group_nearest;
};

// Builds the set for `size` device pixels with `meta`'s sample count; the blur bind groups bind the whole
// gaussian-weight and blur-meta buffers.
SizeTargets create_size_dependent_targets(GpuSteps& steps, const kgpu::Device& device, std::array<uint32_t, 2> size,
                                          const BlurProgram& blur, const UiContextMeta& meta,
                                          const kgpu::Buffer& gauss_list, const kgpu::Buffer& blur_meta_list,
                                          const kgpu::BindGroupLayout& bitmap_layout);

kgpu::Result<kgpu::BindGroup> create_blur_bind_group(const kgpu::Device& device, const kgpu::BindGroupLayout& layout,
                                                     const kgpu::Sampler& sampler, const kgpu::Texture& texture,
                                                     const kgpu::Buffer& gauss_list, const kgpu::Buffer& blur_meta_list,
                                                     const std::string& label);

// "gradient_uniform_list_bind_group": the first 256 bytes of the uniform list (moved by the dynamic offset) and
// the whole stop list.
kgpu::Result<kgpu::BindGroup> create_gradient_bind_group(const kgpu::Device& device,
                                                         const kgpu::BindGroupLayout& layout,
                                                         const kgpu::Buffer& uniform_list, const kgpu::Buffer& stops);

// "texture bindgroup": `texture` in the bitmap layout with a fresh sampler magnifying by `mag_filter`.
kgpu::Result<kgpu::BindGroup> create_texture_bind_group(const kgpu::Device& device, const kgpu::BindGroupLayout& layout,
                                                        const kgpu::Texture& texture, kgpu::FilterMode mag_filter);

}  // namespace kgui
