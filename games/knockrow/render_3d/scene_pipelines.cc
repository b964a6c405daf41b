/*
 * Builds the GPU programs of the 3-D scene and shares them between callers on one device.
 * scene_programs first looks in a locked registry of weak references; when no live entry matches,
 * it creates the bind group layouts, then the pipelines that need them, and registers the result.
 * The pipelines come from a table whose rows pick shaders, vertex layout, topology, depth mode and
 * blending; a row without a fragment shader becomes a shadow pass pipeline. The first GPU error
 * ends the build and goes back to the caller, with nothing registered.
 */
#include "games/knockrow/render_3d/scene_pipelines.h"

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "games/knockrow/render_3d/render_types.h"
#include "games/knockrow/render_3d/shaders/color_vs_main.vert.spv.h"
#include "games/knockrow/render_3d/shaders/color_vs_main_curve.vert.spv.h"
#include "games/knockrow/render_3d/shaders/fs_click_marker.frag.spv.h"
#include "games/knockrow/render_3d/shaders/fs_curve_line.frag.spv.h"
#include "games/knockrow/render_3d/shaders/fs_grid.frag.spv.h"
#include "games/knockrow/render_3d/shaders/fs_main.frag.spv.h"
#include "games/knockrow/render_3d/shaders/fs_main_curve.frag.spv.h"
#include "games/knockrow/render_3d/shaders/fs_main_fade.frag.spv.h"
#include "games/knockrow/render_3d/shaders/fs_trigger_marker.frag.spv.h"
#include "games/knockrow/render_3d/shaders/vs_click_marker.vert.spv.h"
#include "games/knockrow/render_3d/shaders/vs_curve_line.vert.spv.h"
#include "games/knockrow/render_3d/shaders/vs_grid.vert.spv.h"
#include "games/knockrow/render_3d/shaders/vs_main.vert.spv.h"
#include "games/knockrow/render_3d/shaders/vs_main_curve.vert.spv.h"
#include "games/knockrow/render_3d/shaders/vs_main_static.vert.spv.h"
#include "games/knockrow/render_3d/shaders/vs_shadow_color_inst.vert.spv.h"
#include "games/knockrow/render_3d/shaders/vs_shadow_inst.vert.spv.h"
#include "games/knockrow/render_3d/shaders/vs_trigger_marker.vert.spv.h"
#include "games/play_base/render_utils/dynamic_buffer.h"
#include "klib/sync/locks/tiny_lock.h"

namespace knockrow {

namespace {

using namespace kgpu;

// How a pipeline reads its vertices.
enum class Vertices : uint8_t { Mesh, MeshInstance, MeshColorInstance, CurveLine, Trigger };

// Overlays are drawn over the ground without depth, pulled towards the camera by a slope bias.
enum class Depth : uint8_t { Write, Overlay };

// Alpha blending, or none where the fragment's alpha is always 1 and blending would give the same colour for
// the price of reading the target (the ground).
enum class Blend : uint8_t { Alpha, Opaque };

struct PipelineRow {
  const char* label;
  std::span<const uint32_t> vertex;
  std::span<const uint32_t> fragment;  // empty: depth only, into a shadow map
  Vertices vertices;
  PrimitiveTopology topology;
  Depth depth;
  // Only the ground row overrides this default; the shadow rows have no colour target, so it has
  // no effect there.
  Blend blend = Blend::Alpha;
};

// Buffer order in the result is the vertex buffer slot: mesh in slot 0, instances in slot 1.
// Offsets and shader locations are written out by hand, so a change to a vertex struct or a shader
// input has to be repeated here.
std::vector<VertexBufferLayout> vertex_layouts(Vertices v) {
  const VertexBufferLayout mesh{.array_stride = 24,
                                .attributes = {{VertexFormat::Float32x3, 0, 0}, {VertexFormat::Float32x3, 12, 1}}};
  VertexBufferLayout instance{.array_stride = sizeof(play_base::Instance), .step_mode = VertexStepMode::Instance};
  // Four vec4 columns after the mesh's locations 0 and 1: c = 3 gives offset 48 at location 5.
  for (uint32_t c = 0; c < 4; ++c) instance.attributes.push_back({VertexFormat::Float32x4, 16ull * c, 2 + c});
  switch (v) {
    case Vertices::Mesh: return {mesh};
    case Vertices::MeshInstance: return {mesh, instance};
    case Vertices::MeshColorInstance:
      // The four columns keep their offsets, so a ColorInstance must begin with the same 64 bytes,
      // followed by the colour at offset 64.
      instance.array_stride = sizeof(play_base::ColorInstance);
      instance.attributes.push_back({VertexFormat::Float32x4, 64, 6});
      return {mesh, instance};
    case Vertices::CurveLine:
      return {{.array_stride = sizeof(CurveLineVertex),
               .attributes = {{VertexFormat::Float32x3, 0, 0},
                              {VertexFormat::Float32, 12, 1},
                              {VertexFormat::Float32x4, 16, 2},
                              {VertexFormat::Float32, 32, 3}}}};
    case Vertices::Trigger:
      return {{.array_stride = sizeof(TriggerVertex),
               .attributes = {{VertexFormat::Float32x3, 0, 0}, {VertexFormat::Float32x4, 12, 1}}}};
  }
  return {};
}

// T has to be named at the call, since it cannot be deduced from the error.
template <class T>
Result<T> failed(Error e) {
  return std::unexpected(std::move(e));
}

}  // namespace

Result<SceneLayouts> create_scene_layouts(const Device& device) {
  const ShaderStage both = ShaderStage::Vertex | ShaderStage::Fragment;
  auto material = device.create_bind_group_layout(
      {.entries = {{0, both, BufferBindingLayout{}},
                   {1, ShaderStage::Fragment, BufferBindingLayout{.min_binding_size = sizeof(PbrMaterialUniform)}}}});
  if (!material) return failed<SceneLayouts>(material.error());
  BindGroupLayoutDesc shadow_desc;
  // One round per cascade: first = 0 fills bindings 0 to 2, first = 3 fills 3 to 5.
  for (uint32_t first : {0u, 3u}) {
    shadow_desc.entries.push_back({first, both, BufferBindingLayout{.min_binding_size = sizeof(ShadowUniform)}});
    shadow_desc.entries.push_back(
        {first + 1, ShaderStage::Fragment, TextureBindingLayout{.sample_type = TextureSampleType::Depth}});
    // A comparison sampler returns the result of testing a reference depth against the map, not
    // the stored depth.
    shadow_desc.entries.push_back(
        {first + 2, ShaderStage::Fragment, SamplerBindingLayout{.type = SamplerBindingType::Comparison}});
  }
  auto shadow = device.create_bind_group_layout(shadow_desc);
  if (!shadow) return failed<SceneLayouts>(shadow.error());
  // The shadow passes bind the uniform alone: a map cannot be sampled in the pass that renders
  // into it. The vertex stage suffices because these pipelines have no fragment shader.
  auto shadow_pass = device.create_bind_group_layout(
      {.entries = {{0, ShaderStage::Vertex, BufferBindingLayout{.min_binding_size = sizeof(ShadowUniform)}}}});
  if (!shadow_pass) return failed<SceneLayouts>(shadow_pass.error());
  auto main = device.create_pipeline_layout({.bind_group_layouts = {*material, *shadow}});
  if (!main) return failed<SceneLayouts>(main.error());
  // Group 0 is the same in both pipeline layouts, so one material bind group fits the main and the
  // shadow passes.
  auto shadow_pipeline = device.create_pipeline_layout({.bind_group_layouts = {*material, *shadow_pass}});
  if (!shadow_pipeline) return failed<SceneLayouts>(shadow_pipeline.error());
  // Filled by position. Neighbouring members share a type, so a swapped pair would still compile.
  return SceneLayouts{*material, *shadow, *shadow_pass, *main, *shadow_pipeline};
}

// Turns each table row into a pipeline, and stops at the first shader or pipeline that fails;
// those already built are released with the local array.
Result<ScenePipelines> create_scene_pipelines(const Device& device, const SceneLayouts& layouts) {
  using P = PrimitiveTopology;
  // A row's index becomes its index in the result, so the rows must stay in the order of
  // ScenePipeline. A surplus row does not compile, but a missing one would silently leave an empty
  // row at the end.
  const PipelineRow rows[kScenePipelineCount] = {
      {"pipeline static flat", spv::vs_main_static_vert, spv::fs_main_frag, Vertices::Mesh, P::TriangleList,
       Depth::Write, Blend::Opaque},
      {"pipeline flat", spv::vs_main_vert, spv::fs_main_fade_frag, Vertices::MeshInstance, P::TriangleList,
       Depth::Write},
      {"pipeline colored", spv::color_vs_main_vert, spv::fs_main_fade_frag, Vertices::MeshColorInstance,
       P::TriangleList, Depth::Write},
      {"pipeline grid", spv::vs_grid_vert, spv::fs_grid_frag, Vertices::MeshColorInstance, P::TriangleList,
       Depth::Overlay},
      {"pipeline click marker", spv::vs_click_marker_vert, spv::fs_click_marker_frag, Vertices::MeshColorInstance,
       P::TriangleList, Depth::Overlay},
      {"pipeline curve line", spv::vs_curve_line_vert, spv::fs_curve_line_frag, Vertices::CurveLine, P::TriangleStrip,
       Depth::Overlay},
      {"pipeline trigger marker", spv::vs_trigger_marker_vert, spv::fs_trigger_marker_frag, Vertices::Trigger,
       P::TriangleList, Depth::Overlay},
      {"pipeline curve", spv::vs_main_curve_vert, spv::fs_main_curve_frag, Vertices::MeshInstance, P::TriangleList,
       Depth::Write},
      {"pipeline colored curve", spv::color_vs_main_curve_vert, spv::fs_main_curve_frag, Vertices::MeshColorInstance,
       P::TriangleList, Depth::Write},
      {"shadow pipeline instanced",
       spv::vs_shadow_inst_vert,
       {},
       Vertices::MeshInstance,
       P::TriangleList,
       Depth::Write},
      {"shadow pipeline colored instanced",
       spv::vs_shadow_color_inst_vert,
       {},
       Vertices::MeshColorInstance,
       P::TriangleList,
       Depth::Write},
  };
  ScenePipelines pipelines;
  for (size_t i = 0; i < kScenePipelineCount; ++i) {
    const PipelineRow& row = rows[i];
    auto vertex = device.create_shader_module({.spirv = row.vertex});
    if (!vertex) return failed<ScenePipelines>(vertex.error());
    const bool depth_only = row.fragment.empty();
    DepthStencilState depth{.format = TextureFormat::Depth32Float};
    if (row.depth == Depth::Write) {
      depth.depth_write_enabled = true;
      // Of two surfaces at exactly the same depth, the one drawn first stays.
      depth.depth_compare = CompareFunction::Less;
    } else {
      // Overlays pass whatever the depth buffer holds, so what covers what is decided by draw
      // order: they must come after the surfaces they lie on.
      depth.depth_compare = CompareFunction::Always;
      depth.depth_bias_slope_scale = -1.0f;
    }
    // Layout, sample count and formats must agree with the pass a pipeline is used in: shadow maps
    // have one sample, the main targets kSceneSampleCount.
    RenderPipelineDesc desc{.label = row.label,
                            .layout = depth_only ? layouts.shadow_pipeline : layouts.main,
                            .vertex = {.module = *vertex, .buffers = vertex_layouts(row.vertices)},
                            .topology = row.topology,
                            .depth_stencil = depth,
                            .sample_count = depth_only ? 1 : kSceneSampleCount};
    if (!depth_only) {
      auto fragment = device.create_shader_module({.spirv = row.fragment});
      if (!fragment) return failed<ScenePipelines>(fragment.error());
      desc.fragment = FragmentState{.module = *fragment, .targets = {{kSceneColorFormat}}};
      // Left unset for the ground, which then overwrites the target.
      if (row.blend == Blend::Alpha) desc.fragment->targets[0].blend = kBlendAlpha;
    }
    auto pipeline = device.create_render_pipeline(desc);
    if (!pipeline) return failed<ScenePipelines>(pipeline.error());
    pipelines[i] = std::move(*pipeline);
  }
  return pipelines;
}

namespace {

// A device's shared programs, by the device's address. The address is compared only while the programs live,
// and they hold the device, so it cannot have been reused by another device.
struct SharedPrograms {
  // A key for comparison, never dereferenced.
  const void* device = nullptr;
  // Weak, so that the registry does not keep programs, and through them the device, alive after
  // the last holder lets go.
  std::weak_ptr<const ScenePrograms> programs;
};

// Held only to look up or store an entry, never while building. Never destroyed: thumbnail renders on the
// runtime's workers look it up while the static objects go away at exit.
klib::TinyLock<std::vector<SharedPrograms>>& shared_programs() {
  static auto& registry = *new klib::TinyLock<std::vector<SharedPrograms>>();
  return registry;
}

}  // namespace

Result<std::shared_ptr<const ScenePrograms>> scene_programs(const Device& device) {
  const void* key = device.impl().get();
  {
    auto registry = shared_programs().lock();
    // Drops the dead entries of all devices, so that the list does not grow and no old address is
    // left to match.
    std::erase_if(*registry, [](const SharedPrograms& e) { return e.programs.expired(); });
    // Scans from the front, so of two live entries for one device the one stored first is
    // returned.
    for (const SharedPrograms& e : *registry) {
      if (e.device != key) continue;
      // The last holder may let go between the erase above and this line; the lock then gives null
      // and the search goes on, ending in a new build.
      if (auto live = e.programs.lock()) return live;
    }
  }
  auto layouts = create_scene_layouts(device);
  if (!layouts) return failed<std::shared_ptr<const ScenePrograms>>(layouts.error());
  auto pipelines = create_scene_pipelines(device, *layouts);
  if (!pipelines) return failed<std::shared_ptr<const ScenePrograms>>(pipelines.error());
  auto built = std::make_shared<const ScenePrograms>(ScenePrograms{std::move(*layouts), std::move(*pipelines)});
  // Two callers that both found none both build; the later one's programs are the ones shared from then on.
  shared_programs().lock()->push_back({key, built});
  return built;
}

}  // namespace knockrow
