/*
 * Defines the vertex layouts, bind group layouts and pipeline setup shared by the UI drawing code,
 * along with the scale factors that take logical units to the window. The layouts fix byte offsets
 * and shader locations, so the code that writes vertices and the shaders that read them must
 * change together with the numbers here.
 */
#include "kgui/ui/ui_context/gpu/ui_gpu_layouts.h"

namespace kgui {

using kgpu::VertexFormat;

// Clip space spans 2 units and texture space 1, hence the factor 2 in `r` only. At scale 2 and 800
// x 600, `r` is {0.005, 0.00667} and `r_tex` {0.0025, 0.00333}, so logical x = 400, the right
// edge, gives 2 and 1. Width and height are divisors and must not be zero.
UiMeta ui_meta_for(float scale, uint32_t width, uint32_t height) {
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  return UiMeta{{2 * scale / w, 2 * scale / h}, {scale / w, scale / h}};
}

kgpu::VertexBufferLayout color_vertex_layout() {
  return {.array_stride = 12, .attributes = {{VertexFormat::Uint32, 0, 0}, {VertexFormat::Float32x2, 4, 1}}};
}

kgpu::VertexBufferLayout textured_vertex_layout(TexturedOpacity opacity, TexturedLayer layer) {
  // Float32 and Uint32 both take 4 bytes, so the choice at location 0 moves no other offset.
  kgpu::VertexBufferLayout layout{
      .array_stride = 24,
      .attributes = {{opacity == TexturedOpacity::Yes ? VertexFormat::Float32 : VertexFormat::Uint32, 0, 0},
                     {VertexFormat::Float32x2, 4, 1},
                     {VertexFormat::Float32x2, 12, 2}}};
  // The stride stays 24 without the layer, so all textured vertices can share one buffer format;
  // bytes 20 to 23 are then simply not read.
  if (layer == TexturedLayer::Yes) layout.attributes.push_back({VertexFormat::Uint32, 20, 3});
  return layout;
}

kgpu::VertexBufferLayout blur_vertex_layout() {
  return {
      .array_stride = 20,
      .attributes = {{VertexFormat::Uint32, 0, 0}, {VertexFormat::Float32x2, 4, 1}, {VertexFormat::Float32x2, 12, 2}}};
}

kgpu::VertexBufferLayout gradient_vertex_layout() {
  // The attributes end at byte 12; the last 4 bytes of each 16-byte vertex are padding that the
  // writer must still step over.
  return {.array_stride = 16, .attributes = {{VertexFormat::Float32x2, 0, 0}, {VertexFormat::Uint32, 8, 1}}};
}

kgpu::VertexBufferLayout frame_copy_vertex_layout() {
  return {.array_stride = 16, .attributes = {{VertexFormat::Float32x2, 0, 0}, {VertexFormat::Float32x2, 8, 1}}};
}

kgpu::Result<kgpu::BindGroupLayout> create_ui_meta_layout(const kgpu::Device& device) {
  return device.create_bind_group_layout(
      {.label = "ui_meta_bind_group_layout",
       .entries = {{0, kgpu::ShaderStage::Vertex | kgpu::ShaderStage::Fragment, kgpu::BufferBindingLayout{}}}});
}

kgpu::Result<kgpu::BindGroupLayout> create_texture_layout(const kgpu::Device& device, const std::string& label,
                                                          kgpu::TextureViewDimension dimension,
                                                          kgpu::SamplerBindingType sampler) {
  return device.create_bind_group_layout(
      {.label = label,
       .entries = {{0, kgpu::ShaderStage::Fragment, kgpu::TextureBindingLayout{.view_dimension = dimension}},
                   {1, kgpu::ShaderStage::Fragment, kgpu::SamplerBindingLayout{sampler}}}});
}

kgpu::Result<kgpu::RenderPipeline> create_ui_pipeline(const kgpu::Device& device, const UiPipelineDesc& desc) {
  // Fields the descriptor lacks, such as culling and depth, stay at kgpu's defaults for every UI
  // pipeline.
  return device.create_render_pipeline({
      .label = desc.label,
      .layout = desc.layout,
      .vertex = {desc.vertex, {desc.vertices}},
      .topology = desc.topology,
      .sample_count = desc.sample_count,
      .fragment = kgpu::FragmentState{desc.fragment, {{desc.format, desc.blend}}},
  });
}

kgpu::Result<kgpu::ShaderModule> create_shader(const kgpu::Device& device, std::span<const uint32_t> spirv,
                                               const std::string& label) {
  return device.create_shader_module({.label = label, .spirv = spirv});
}

}  // namespace kgui
