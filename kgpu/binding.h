#pragma once

// Bind-group layouts, bind groups and pipeline layouts. A bind group at group index N of a pipeline is
// `layout(set = N, binding = B)` in GLSL; textures and samplers are separate bindings
// (`texture2D` + `sampler`, combined in the shader as `sampler2D(tex, smp)`).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kgpu/handle.h"
#include "kgpu/resources.h"
#include "kgpu/types.h"

namespace kgpu {

namespace detail {
struct BindGroupLayoutImpl;
struct BindGroupImpl;
struct PipelineLayoutImpl;
}  // namespace detail

struct BufferBindingLayout {
  BufferBindingType type = BufferBindingType::Uniform;
  bool has_dynamic_offset = false;
  std::uint64_t min_binding_size = 0;
  bool operator==(const BufferBindingLayout&) const = default;
};

struct SamplerBindingLayout {
  SamplerBindingType type = SamplerBindingType::Filtering;
  bool operator==(const SamplerBindingLayout&) const = default;
};

struct TextureBindingLayout {
  TextureSampleType sample_type = TextureSampleType::Float;
  TextureViewDimension view_dimension = TextureViewDimension::D2;
  bool multisampled = false;
  bool operator==(const TextureBindingLayout&) const = default;
};

struct BindGroupLayoutEntry {
  std::uint32_t binding = 0;
  ShaderStage visibility = ShaderStage::None;
  std::variant<BufferBindingLayout, SamplerBindingLayout, TextureBindingLayout> type;
  bool operator==(const BindGroupLayoutEntry&) const = default;
};

struct BindGroupLayoutDesc {
  std::string label;
  std::vector<BindGroupLayoutEntry> entries;
};

class BindGroupLayout : public Handle<detail::BindGroupLayoutImpl> {
 public:
  using Handle::Handle;
};

struct BufferBinding {
  Buffer buffer;
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> size;  // default: the rest of the buffer
};

struct BindGroupEntry {
  std::uint32_t binding = 0;
  std::variant<BufferBinding, TextureView, Sampler> resource;
};

struct BindGroupDesc {
  std::string label;
  BindGroupLayout layout;
  std::vector<BindGroupEntry> entries;
};

class BindGroup : public Handle<detail::BindGroupImpl> {
 public:
  using Handle::Handle;
};

struct PipelineLayoutDesc {
  std::string label;
  std::vector<BindGroupLayout> bind_group_layouts;
};

class PipelineLayout : public Handle<detail::PipelineLayoutImpl> {
 public:
  using Handle::Handle;
};

}  // namespace kgpu
