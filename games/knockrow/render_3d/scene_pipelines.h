#pragma once

// The bind group layouts and the eleven render pipelines of the 3-D scene (shaders in shaders/).

#include <array>
#include <cstdint>
#include <memory>

#include "kgpu/kgpu.h"

namespace knockrow {

// In the order the render manager keeps them.
enum class ScenePipeline : uint8_t {
  StaticFlat,              // the ground
  Flat,                    // plain tiles
  Colored,                 // coloured tiles
  Grid,                    // the ground grid
  ClickMarker,             // click and press markers
  CurveLine,               // curve lines and the aim line
  TriggerMarker,           // trigger markers
  Curve,                   // plain balls
  ColoredCurve,            // coloured balls
  ShadowInstanced,         // plain tiles and balls into a shadow map
  ShadowColoredInstanced,  // coloured tiles and balls into a shadow map
};
inline constexpr size_t kScenePipelineCount = 11;

inline constexpr kgpu::TextureFormat kSceneColorFormat = kgpu::TextureFormat::Rgba8Unorm;
inline constexpr uint32_t kSceneSampleCount = 4;

struct SceneLayouts {
  // Group 0: environment (binding 0) and material (binding 1).
  kgpu::BindGroupLayout material;
  // Group 1 of the main pass: per cascade (fine at 0-2, coarse at 3-5) its uniform, map and sampler.
  kgpu::BindGroupLayout shadow;
  // Group 1 of the shadow passes: the uniform of the cascade being drawn.
  kgpu::BindGroupLayout shadow_pass;
  kgpu::PipelineLayout main;
  kgpu::PipelineLayout shadow_pipeline;
};

kgpu::Result<SceneLayouts> create_scene_layouts(const kgpu::Device& device);

using ScenePipelines = std::array<kgpu::RenderPipeline, kScenePipelineCount>;
kgpu::Result<ScenePipelines> create_scene_pipelines(const kgpu::Device& device, const SceneLayouts& layouts);

// The layouts and pipelines of one device, shared by its render managers: compiling the pipelines is most of
// the cost of making a render manager on a software driver, and the home view makes one per thumbnail.
struct ScenePrograms {
  SceneLayouts layouts;
  ScenePipelines pipelines;
};

// The device's programs while any holder keeps them, else newly built ones (which the next caller then
// shares). Any thread; fails only when the GPU does.
kgpu::Result<std::shared_ptr<const ScenePrograms>> scene_programs(const kgpu::Device& device);

}  // namespace knockrow
