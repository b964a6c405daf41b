/*
 * Builds the offscreen textures, bind groups, pipelines and growable buffers that a UI context
 * needs at one pixel size. Inside create_size_dependent_targets every creation result goes through
 * the caller's GpuSteps, so the function runs straight to its end and the caller must check
 * steps.failed() before using the set. Textures come before the bind groups that view them, and
 * layouts before the groups and pipelines made from them. The bind group builders return a Result
 * of their own, so they can also be called alone to rebind after a buffer or texture is replaced.
 */
#include "kgui/ui/ui_context/gpu/size_targets.h"

#include "kgui/ui/ui_context/gpu/shaders/ui_blur_x.frag.spv.h"
#include "kgui/ui/ui_context/gpu/shaders/ui_blur_x.vert.spv.h"
#include "kgui/ui/ui_context/gpu/shaders/ui_blur_y.frag.spv.h"
#include "kgui/ui/ui_context/gpu/shaders/ui_blur_y.vert.spv.h"
#include "kgui/ui/ui_context/gpu/shaders/ui_gradient.frag.spv.h"
#include "kgui/ui/ui_context/gpu/shaders/ui_gradient.vert.spv.h"
#include "kgui/ui/ui_context/gpu/ui_gpu_layouts.h"
#include "kgui/ui/ui_context/ui_context_meta.h"

namespace kgui {

using kgpu::BufferUsage;
using kgpu::FilterMode;
using kgpu::ShaderStage;
using kgpu::TextureUsage;

// Capacity and usage are stored beside the buffer so that a later frame can compare its content
// size with the capacity and create a larger buffer of the same usage. They are filled in whatever
// the outcome of the creation, so they mean nothing until steps has been checked.
GrowableBuffer create_growable_buffer(GpuSteps& steps, const kgpu::Device& device, const std::string& label,
                                      uint64_t capacity, kgpu::BufferUsage usage) {
  return {steps.take(device.create_buffer({.label = label, .size = capacity, .usage = usage})), capacity, usage};
}

BlurProgram create_blur_program(GpuSteps& steps, const kgpu::Device& device, const std::string& label) {
  // The values fill BlurProgram by position: vs_x, vs_y, fs_x, fs_y. All four members have the
  // same type, so a swapped pair would still compile.
  return {steps.take(create_shader(device, spv::ui_blur_x_vert, label)),
          steps.take(create_shader(device, spv::ui_blur_y_vert, label)),
          steps.take(create_shader(device, spv::ui_blur_x_frag, label)),
          steps.take(create_shader(device, spv::ui_blur_y_frag, label))};
}

// The slots must match blur_layout: the source texture at 0, its sampler at 1, the gaussian
// weights at 2 and the blur metas at 3. The group refers to the buffers it was made with, so it
// has to be made again when either list is replaced by a larger buffer.
kgpu::Result<kgpu::BindGroup> create_blur_bind_group(const kgpu::Device& device, const kgpu::BindGroupLayout& layout,
                                                     const kgpu::Sampler& sampler, const kgpu::Texture& texture,
                                                     const kgpu::Buffer& gauss_list, const kgpu::Buffer& blur_meta_list,
                                                     const std::string& label) {
  // A local GpuSteps turns a failed view into this function's own error, before the view reaches
  // the bind group.
  GpuSteps steps;
  kgpu::TextureView view = steps.view(texture);
  if (steps.failed()) return std::unexpected(*steps.error);
  return device.create_bind_group(
      {.label = label,
       .layout = layout,
       .entries = {
           {0, view}, {1, sampler}, {2, kgpu::BufferBinding{gauss_list}}, {3, kgpu::BufferBinding{blur_meta_list}}}});
}

kgpu::Result<kgpu::BindGroup> create_gradient_bind_group(const kgpu::Device& device,
                                                         const kgpu::BindGroupLayout& layout,
                                                         const kgpu::Buffer& uniform_list, const kgpu::Buffer& stops) {
  // Binding 0 covers one 256-byte window at offset 0, and the dynamic offset given at draw time
  // slides it. Gradient 3, for example, uses offset 256 * 3 = 768 and sees bytes 768 to 1023.
  // Binding the whole list here would leave no room to slide. Binding 1 has no such offset, so the
  // stops are bound whole and indexed by the shader.
  return device.create_bind_group({.label = "gradient_uniform_list_bind_group",
                                   .layout = layout,
                                   .entries = {{0, kgpu::BufferBinding{uniform_list, 0, kGradientUniformStride}},
                                               {1, kgpu::BufferBinding{stops}}}});
}

kgpu::Result<kgpu::BindGroup> create_texture_bind_group(const kgpu::Device& device, const kgpu::BindGroupLayout& layout,
                                                        const kgpu::Texture& texture, kgpu::FilterMode mag_filter) {
  GpuSteps steps;
  kgpu::TextureView view = steps.view(texture);
  // Only magnification follows the argument; minification stays linear, so a group made with
  // Nearest still smooths when the texture is drawn smaller than its size.
  kgpu::Sampler sampler = steps.take(
      device.create_sampler({.label = "texture sampler", .mag_filter = mag_filter, .min_filter = FilterMode::Linear}));
  if (steps.failed()) return std::unexpected(*steps.error);
  return device.create_bind_group(
      {.label = "texture bindgroup", .layout = layout, .entries = {{0, view}, {1, sampler}}});
}

// Needs meta.sample_count to be set already, since it decides whether the multisampled texture
// exists and is built into the pipelines. The blur lists must be the current buffers, because
// three bind groups made here refer to them.
SizeTargets create_size_dependent_targets(GpuSteps& steps, const kgpu::Device& device, std::array<uint32_t, 2> size,
                                          const BlurProgram& blur, const UiContextMeta& meta,
                                          const kgpu::Buffer& gauss_list, const kgpu::Buffer& blur_meta_list,
                                          const kgpu::BindGroupLayout& bitmap_layout) {
  const kgpu::Extent3d extent{size[0], size[1], 1};
  auto texture = [&](const char* label, TextureUsage usage, uint32_t samples = 1) {
    return steps.take(device.create_texture({.label = label, .size = extent, .sample_count = samples, .usage = usage}));
  };
  // Each of these textures is first drawn into and later sampled, so it needs both usages. CopySrc
  // is added only to the render and opacity textures, the two that can also be the source of a
  // direct copy.
  const TextureUsage drawn = TextureUsage::TextureBinding | TextureUsage::RenderAttachment;
  SizeTargets t;
  t.render_texture = texture("ctx render texture", drawn | TextureUsage::CopySrc);
  t.shadow_texture = texture("ctx shadow texture", drawn);
  t.blur_texture = texture("ctx blur texture", drawn);
  t.opacity_texture = texture("opacity texture", drawn | TextureUsage::CopySrc);
  // With a sample count of 4 this makes a 4-sample texture of the same extent. It is only a render
  // attachment, so it cannot be bound for sampling; its content has to be resolved into a
  // one-sample texture first.
  if (meta.sample_count != 1)
    t.msaa_texture = texture("msaa_texture", TextureUsage::RenderAttachment, meta.sample_count);

  const ShaderStage fragment = ShaderStage::Fragment;
  const kgpu::BufferBindingLayout storage{kgpu::BufferBindingType::ReadOnlyStorage};
  t.blur_layout = steps.take(device.create_bind_group_layout(
      {.label = "blur_bind_group_layout",
       .entries = {{0, fragment, kgpu::TextureBindingLayout{}},
                   {1, fragment, kgpu::SamplerBindingLayout{kgpu::SamplerBindingType::Filtering}},
                   {2, fragment, storage},
                   {3, fragment, storage}}}));
  t.blur_sampler = steps.take(device.create_sampler(
      {.label = "blur sampler", .mag_filter = FilterMode::Linear, .min_filter = FilterMode::Linear}));
  auto blur_group = [&](const kgpu::Texture& source, const char* label) {
    return steps.take(
        create_blur_bind_group(device, t.blur_layout, t.blur_sampler, source, gauss_list, blur_meta_list, label));
  };
  // The two x groups differ only in their source. There is a single y group, reading blur_texture,
  // so an x pass must have drawn its result there before a y pass runs.
  t.blur_x_bind_group = blur_group(t.render_texture, "blur_x_bindgroup");
  t.blur_shadow_x_bind_group = blur_group(t.shadow_texture, "blur_shadow_x_bindgroup");
  t.blur_y_bind_group = blur_group(t.blur_texture, "blur_y_bindgroup");

  kgpu::TextureView opacity_view = steps.view(t.opacity_texture);
  kgpu::Sampler opacity_sampler = steps.take(device.create_sampler({.label = "opacity sampler"}));
  // Uses the same slots as create_texture_bind_group, texture at 0 and sampler at 1, because both
  // are made for bitmap_layout.
  t.opacity_bind_group = steps.take(device.create_bind_group(
      {.label = "opacity bindgroup", .layout = bitmap_layout, .entries = {{0, opacity_view}, {1, opacity_sampler}}}));

  // This is a second layout object beside the one the context's ui-meta bind group is made from.
  // Both come from create_ui_meta_layout, which keeps their entries equal; the blur and gradient
  // pipelines expect that group at index 0.
  kgpu::BindGroupLayout ui_meta_layout = steps.take(create_ui_meta_layout(device));
  t.blur_pipeline_layout = steps.take(device.create_pipeline_layout(
      {.label = "blur_pipeline_layout", .bind_group_layouts = {ui_meta_layout, t.blur_layout}}));
  // Both passes take the same vertex layout, since each blur vertex carries a position for the x
  // pass and one for the y pass. One vertex buffer therefore serves the two draws.
  auto blur_pipeline = [&](const char* label, bool x_pass, kgpu::BlendState blend, uint32_t samples) {
    return steps.take(create_ui_pipeline(device, {.label = label,
                                                  .layout = t.blur_pipeline_layout,
                                                  .vertex = x_pass ? blur.vs_x : blur.vs_y,
                                                  .fragment = x_pass ? blur.fs_x : blur.fs_y,
                                                  .vertices = blur_vertex_layout(),
                                                  .blend = blend,
                                                  .sample_count = samples}));
  };
  t.blur_x_pipeline = blur_pipeline("blur_x_pipeline", true, kgpu::kBlendReplace, meta.sample_count);
  t.blur_y_pipeline = blur_pipeline("blur_y_pipeline", false, kgpu::kBlendReplace, meta.sample_count);
  // A pipeline's sample count must equal that of the target it draws to, so the x pass exists once
  // for the context's sample count and once for one-sample targets.
  t.blur_x_no_msaa_pipeline = blur_pipeline("blur_x_no_msaa_pipeline", true, kgpu::kBlendReplace, 1);
  // The only blur pipeline that blends: the shadow's second pass is laid over what the target
  // already holds, while the Replace pipelines overwrite it.
  t.blur_shadow_y_pipeline =
      blur_pipeline("blur_shadow_y_pipeline", false, kgpu::kBlendPremultiplied, meta.sample_count);

  kgpu::ShaderModule gradient_vs = steps.take(create_shader(device, spv::ui_gradient_vert, "shader_gradient"));
  kgpu::ShaderModule gradient_fs = steps.take(create_shader(device, spv::ui_gradient_frag, "shader_gradient"));
  // The `true` marks binding 0 as taking a dynamic offset, and the stride is its smallest allowed
  // binding size. Both must agree with the window bound in create_gradient_bind_group.
  t.gradient_layout = steps.take(device.create_bind_group_layout(
      {.label = "gradient_uniform_list_bind_group_layout",
       .entries = {{0, fragment,
                    kgpu::BufferBindingLayout{kgpu::BufferBindingType::ReadOnlyStorage, true, kGradientUniformStride}},
                   {1, fragment, storage}}}));
  kgpu::PipelineLayout gradient_pipeline_layout = steps.take(device.create_pipeline_layout(
      {.label = "gradient_pipeline_layout", .bind_group_layouts = {ui_meta_layout, t.gradient_layout}}));
  // Starting sizes, not limits: 16384 bytes hold 1024 gradient vertices of 16 bytes, and 8192
  // bytes hold 32 uniform windows of 256 bytes, the last at offset 31 * 256 = 7936.
  t.gradient_vertices =
      create_growable_buffer(steps, device, "gradient_vertexs", 16384, BufferUsage::Vertex | BufferUsage::CopyDst);
  t.gradient_uniform_list = create_growable_buffer(steps, device, "buf_gradient_uniform_list", 8192,
                                                   BufferUsage::Storage | BufferUsage::CopyDst);
  t.gradient_stops =
      create_growable_buffer(steps, device, "buf_gradient_stops", 5120, BufferUsage::Storage | BufferUsage::CopyDst);
  // Made after both buffers, and to be made again whenever either is replaced by a larger one.
  t.gradient_bind_group = steps.take(
      create_gradient_bind_group(device, t.gradient_layout, t.gradient_uniform_list.buffer, t.gradient_stops.buffer));
  // Topology and blend keep the defaults of UiPipelineDesc, a triangle strip with alpha blending.
  t.gradient_pipeline = steps.take(create_ui_pipeline(device, {.label = "gradient_pipeline",
                                                               .layout = gradient_pipeline_layout,
                                                               .vertex = gradient_vs,
                                                               .fragment = gradient_fs,
                                                               .vertices = gradient_vertex_layout(),
                                                               .sample_count = meta.sample_count}));

  t.texture_bind_group_linear =
      steps.take(create_texture_bind_group(device, bitmap_layout, t.render_texture, FilterMode::Linear));
  t.texture_bind_group_nearest =
      steps.take(create_texture_bind_group(device, bitmap_layout, t.render_texture, FilterMode::Nearest));
  return t;
}

}  // namespace kgui
