#pragma once

// Shader modules (SPIR-V from kgpu_add_shaders) and render pipelines. Every pipeline draws filled
// triangles without culling, with a full sample mask and without alpha-to-coverage; viewport and
// scissor are set per render pass.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kgpu/binding.h"
#include "kgpu/handle.h"
#include "kgpu/types.h"

namespace kgpu {

namespace detail {
struct ShaderModuleImpl;
struct RenderPipelineImpl;
}  // namespace detail

struct ShaderModuleDesc {
  std::string label;
  std::span<const std::uint32_t> spirv;  // one stage, entry point "main"
};

class ShaderModule : public Handle<detail::ShaderModuleImpl> {
 public:
  using Handle::Handle;
};

struct VertexAttribute {
  VertexFormat format = VertexFormat::Float32x4;
  std::uint64_t offset = 0;
  std::uint32_t shader_location = 0;
};

// The layout of the vertex buffer bound at the slot of the same index.
struct VertexBufferLayout {
  std::uint64_t array_stride = 0;
  VertexStepMode step_mode = VertexStepMode::Vertex;
  std::vector<VertexAttribute> attributes;
};

struct VertexState {
  ShaderModule module;
  std::vector<VertexBufferLayout> buffers;
};

struct DepthStencilState {
  TextureFormat format = TextureFormat::Depth32Float;
  bool depth_write_enabled = false;
  CompareFunction depth_compare = CompareFunction::Always;
  std::int32_t depth_bias = 0;
  float depth_bias_slope_scale = 0;
  float depth_bias_clamp = 0;
};

struct ColorTargetState {
  TextureFormat format = TextureFormat::Rgba8Unorm;
  std::optional<BlendState> blend;  // none: the fragment replaces the target; all channels written
};

struct FragmentState {
  ShaderModule module;
  std::vector<ColorTargetState> targets;
};

struct RenderPipelineDesc {
  std::string label;
  PipelineLayout layout;
  VertexState vertex;
  PrimitiveTopology topology = PrimitiveTopology::TriangleList;
  std::optional<DepthStencilState> depth_stencil;
  std::uint32_t sample_count = 1;
  std::optional<FragmentState> fragment;  // none: a depth-only pipeline
};

class RenderPipeline : public Handle<detail::RenderPipelineImpl> {
 public:
  using Handle::Handle;
};

}  // namespace kgpu
