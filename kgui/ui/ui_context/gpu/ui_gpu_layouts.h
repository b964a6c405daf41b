#pragma once

// The GPU-side formats every UI pipeline shares: the UiMeta uniform, the vertex layouts, the ui-meta bind group
// layout, and one way to make a UI render pipeline (one colour target with all channels written, filled
// triangles, no culling, no depth).
//
// Vertex formats, all little-endian, one step per vertex:
//   colour vertex    12 bytes: u32 packed colour (red in the low byte), f32 x, f32 y (logical units)
//   textured vertex  24 bytes: u32 colour (an f32 opacity for the opacity pipeline), f32 u, v, f32 x, y,
//                              u32 aux (the atlas layer, read only by the glyph pipelines)
//   blur vertex      20 bytes: u32 blur-meta index, f32 x, y of the x pass, f32 x, y of the y pass
//   gradient vertex  16 bytes: f32 x, y, u32 index of the first stop
//   frame-copy vertex 16 bytes: f32 u, v, f32 clip-space x, y

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "kgpu/kgpu.h"

namespace kgui {

// Maps logical units to the window: `r` to clip-space units, `r_tex` to texture coordinates.
struct UiMeta {
  std::array<float, 2> r;
  std::array<float, 2> r_tex;
};
static_assert(sizeof(UiMeta) == 16);

// UiMeta of a `width` x `height` device-pixel window at `scale` device pixels per logical unit.
UiMeta ui_meta_for(float scale, uint32_t width, uint32_t height);

enum class TexturedOpacity : bool { No, Yes };  // location 0 read as an f32 opacity
enum class TexturedLayer : bool { No, Yes };    // location 3, the atlas layer, is declared

kgpu::VertexBufferLayout color_vertex_layout();
kgpu::VertexBufferLayout textured_vertex_layout(TexturedOpacity opacity, TexturedLayer layer);
kgpu::VertexBufferLayout blur_vertex_layout();
kgpu::VertexBufferLayout gradient_vertex_layout();
kgpu::VertexBufferLayout frame_copy_vertex_layout();

// "ui_meta_bind_group_layout": binding 0, the UiMeta uniform, seen by both stages.
kgpu::Result<kgpu::BindGroupLayout> create_ui_meta_layout(const kgpu::Device& device);

// A 2-D float texture at binding 0 and a sampler at binding 1, both seen by the fragment stage.
kgpu::Result<kgpu::BindGroupLayout> create_texture_layout(const kgpu::Device& device, const std::string& label,
                                                          kgpu::TextureViewDimension dimension,
                                                          kgpu::SamplerBindingType sampler);

struct UiPipelineDesc {
  std::string label;
  kgpu::PipelineLayout layout;
  kgpu::ShaderModule vertex;
  kgpu::ShaderModule fragment;
  kgpu::VertexBufferLayout vertices;
  kgpu::PrimitiveTopology topology = kgpu::PrimitiveTopology::TriangleStrip;
  kgpu::BlendState blend = kgpu::kBlendAlpha;
  uint32_t sample_count = 1;
  kgpu::TextureFormat format = kgpu::TextureFormat::Rgba8Unorm;
};
kgpu::Result<kgpu::RenderPipeline> create_ui_pipeline(const kgpu::Device& device, const UiPipelineDesc& desc);

// A shader module from embedded SPIR-V.
kgpu::Result<kgpu::ShaderModule> create_shader(const kgpu::Device& device, std::span<const uint32_t> spirv,
                                               const std::string& label = {});

}  // namespace kgui
