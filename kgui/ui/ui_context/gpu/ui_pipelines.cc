/*
 * Creates the GPU state of a UI context: shaders, layouts, pipelines, starting buffers and the
 * first set of size-dependent targets. create_ui_pipelines works in that order because each stage
 * uses handles from earlier ones, and it fills the caller's meta just before the targets, which
 * read it. Errors gather in one GpuSteps that is checked once at the end. Later changes of scale
 * or size reach the shaders through write_ui_meta, which rewrites the uniform in place and leaves
 * the pipelines alone.
 */
#include "kgui/ui/ui_context/gpu/ui_pipelines.h"

#include <algorithm>

#include "kgui/ui/ui_context/gpu/shaders/ui_alpha_bitmap.frag.spv.h"
#include "kgui/ui/ui_context/gpu/shaders/ui_alpha_glyph_array.frag.spv.h"
#include "kgui/ui/ui_context/gpu/shaders/ui_bitmap.frag.spv.h"
#include "kgui/ui/ui_context/gpu/shaders/ui_bitmap.vert.spv.h"
#include "kgui/ui/ui_context/gpu/shaders/ui_frame_cp.frag.spv.h"
#include "kgui/ui/ui_context/gpu/shaders/ui_frame_cp.vert.spv.h"
#include "kgui/ui/ui_context/gpu/shaders/ui_frame_cp_srgb.frag.spv.h"
#include "kgui/ui/ui_context/gpu/shaders/ui_glyph.vert.spv.h"
#include "kgui/ui/ui_context/gpu/shaders/ui_main.frag.spv.h"
#include "kgui/ui/ui_context/gpu/shaders/ui_main.vert.spv.h"
#include "kgui/ui/ui_context/gpu/shaders/ui_opacity.frag.spv.h"
#include "kgui/ui/ui_context/gpu/shaders/ui_opacity.vert.spv.h"
#include "kgui/ui/ui_context/gpu/shaders/ui_rgba_glyph_array.frag.spv.h"
#include "kgui/ui/ui_context/gpu/ui_gpu_layouts.h"
#include "kgui/ui/ui_context/ui_context_meta.h"

namespace kgui {

using kgpu::BufferUsage;
using kgpu::PrimitiveTopology;

namespace {

constexpr float kInitialZoom = 1.1f;
// Used for the multisampled pipelines here and copied to meta.sample_count for those in the
// size-dependent set. Pipelines drawn in one render pass must agree on it, so both have to come
// from this constant.
constexpr uint32_t kSampleCount = 4;

// A full-screen triangle strip: texture coordinate, then clip-space position.
constexpr float kViewVertices[] = {0, 0, -1, 1, 0, 1, -1, -1, 1, 0, 1, 1, 1, 1, 1, -1};

// The list fills UiMainProgram by position and every entry has the same type, so its order must
// follow the struct's members; a swap would compile. The lambda passes no label, which leaves
// these modules with the default empty one.
UiMainProgram create_main_program(GpuSteps& steps, const kgpu::Device& device) {
  auto shader = [&](std::span<const uint32_t> spirv) { return steps.take(create_shader(device, spirv)); };
  return {shader(spv::ui_main_vert),
          shader(spv::ui_main_frag),
          shader(spv::ui_bitmap_vert),
          shader(spv::ui_bitmap_frag),
          shader(spv::ui_alpha_bitmap_frag),
          shader(spv::ui_glyph_vert),
          shader(spv::ui_alpha_glyph_array_frag),
          shader(spv::ui_rgba_glyph_array_frag),
          shader(spv::ui_opacity_vert),
          shader(spv::ui_opacity_frag)};
}

}  // namespace

// The window scale is clamped first, then zoomed, and the result is never below 1. A window scale
// of 1 gives 1.1 and 2 gives 2.2, while 0.5 gives 0.55 and is raised to 1. Anything above 10 ends
// at 11.
float ui_scale_for(float window_scale) { return std::max(kInitialZoom * std::clamp(window_scale, 0.1f, 10.0f), 1.0f); }

// Overwrites the whole 16-byte uniform from meta's current scale and pixel size. The buffer object
// stays the same, so ui_meta_bind_group remains valid; call this after meta has changed and before
// the draws that rely on it.
kgpu::Result<void> write_ui_meta(const UiGpu& gpu, const UiContextMeta& meta) {
  const UiMeta m = ui_meta_for(meta.scale, meta.px_size[0], meta.px_size[1]);
  return gpu.queue.write_buffer(gpu.ui_meta_buffer, 0, std::as_bytes(std::span(&m, 1)));
}

// The meta argument is an output: its zoom, window scale, sample count and viewport are set here.
// That happens before the final error check, so meta is changed even when an error is returned.
kgpu::Result<UiGpu> create_ui_pipelines(const kgpu::Device& device, const kgpu::Queue& queue,
                                        kgpu::TextureFormat surface_format, UiViewport viewport, float window_scale,
                                        UiContextMeta& meta) {
  const float scale = ui_scale_for(window_scale);
  const auto [width, height] = viewport.size;
  GpuSteps steps;
  UiGpu g;
  g.device = device;
  g.queue = queue;
  g.surface_format = surface_format;

  const UiMainProgram main = create_main_program(steps, device);
  g.blur_program = create_blur_program(steps, device);
  const kgpu::ShaderModule vs_frame_cp = steps.take(create_shader(device, spv::ui_frame_cp_vert));
  const kgpu::ShaderModule fs_frame_cp = steps.take(create_shader(device, spv::ui_frame_cp_frag));
  const kgpu::ShaderModule fs_frame_cp_srgb = steps.take(create_shader(device, spv::ui_frame_cp_srgb_frag));
  g.ui_meta_layout = steps.take(create_ui_meta_layout(device));

  // Computed from the arguments and not through write_ui_meta, because meta is not filled until
  // near the end of this function.
  const UiMeta initial_meta = ui_meta_for(scale, width, height);
  // CopyDst is what lets write_ui_meta update the buffer later.
  g.ui_meta_buffer = steps.take(device.create_buffer_init({.label = "buffer_ui_meta",
                                                           .contents = std::as_bytes(std::span(&initial_meta, 1)),
                                                           .usage = BufferUsage::Uniform | BufferUsage::CopyDst}));
  g.ui_meta_bind_group =
      steps.take(device.create_bind_group({.label = "ui_meta_bind_group",
                                           .layout = g.ui_meta_layout,
                                           .entries = {{0, kgpu::BufferBinding{g.ui_meta_buffer}}}}));
  const kgpu::PipelineLayout triangle_layout = steps.take(
      device.create_pipeline_layout({.label = "triangle_pipeline_layout", .bind_group_layouts = {g.ui_meta_layout}}));
  // Sixteen floats make four 16-byte vertices in the frame-copy layout. The first pairs texture
  // coordinate (0, 0) with clip position (-1, 1), the top left corner: v grows downwards while
  // clip-space y grows upwards, so the copy comes out upright.
  g.view_vertices = steps.take(device.create_buffer_init({.label = "buffer_ui_view_vertexs",
                                                          .contents = std::as_bytes(std::span(kViewVertices)),
                                                          .usage = BufferUsage::Vertex | BufferUsage::CopyDst}));

  auto pipeline = [&](UiPipelineDesc desc) { return steps.take(create_ui_pipeline(device, desc)); };
  auto triangles = [&](const char* label, PrimitiveTopology topology, uint32_t samples) {
    return pipeline({.label = label,
                     .layout = triangle_layout,
                     .vertex = main.vs_main,
                     .fragment = main.fs_main,
                     .vertices = color_vertex_layout(),
                     .topology = topology,
                     .sample_count = samples});
  };
  // Topology and sample count are fixed when a pipeline is made, so lists and strips, each with 4
  // samples and with 1, need four pipelines over the same shader pair.
  g.triangle_list = triangles("triangle_list_pipeline", PrimitiveTopology::TriangleList, kSampleCount);
  g.triangle_strip = triangles("triangle_strip_pipeline", PrimitiveTopology::TriangleStrip, kSampleCount);
  g.triangle_list_no_msaa = triangles("triangle_list_no_msaa_pipeline", PrimitiveTopology::TriangleList, 1);
  g.triangle_strip_no_msaa = triangles("triangle_strip_no_msaa_pipeline", PrimitiveTopology::TriangleStrip, 1);

  // This layout serves the bitmap and opacity pipelines and is later passed on to the
  // size-dependent targets, whose texture groups must match it. Its Filtering type is what allows
  // the linear samplers used there.
  g.bitmap_texture_layout = steps.take(create_texture_layout(
      device, "bitmap_texture_bind_group_layout", kgpu::TextureViewDimension::D2, kgpu::SamplerBindingType::Filtering));
  // Differs from the bitmap layout only in the view dimension: glyphs are sampled from a texture
  // array, with the layer taken from the vertex.
  g.glyph_array_texture_layout =
      steps.take(create_texture_layout(device, "glyph_array_texture_bind_group_layout",
                                       kgpu::TextureViewDimension::D2Array, kgpu::SamplerBindingType::Filtering));
  const kgpu::PipelineLayout bitmap_layout = steps.take(device.create_pipeline_layout(
      {.label = "bitmap_pipeline_layout", .bind_group_layouts = {g.ui_meta_layout, g.bitmap_texture_layout}}));
  const kgpu::PipelineLayout glyph_layout = steps.take(
      device.create_pipeline_layout({.label = "glyph_array_pipeline_layout",
                                     .bind_group_layouts = {g.ui_meta_layout, g.glyph_array_texture_layout}}));

  const auto textured = textured_vertex_layout(TexturedOpacity::No, TexturedLayer::No);
  // The bitmap variants share the vertex shader, vertex layout and pipeline layout. They differ in
  // fragment shader and blend state, so one vertex buffer and one bind group can be used with any
  // of them.
  auto bitmap = [&](const char* label, const kgpu::ShaderModule& fragment, kgpu::BlendState blend) {
    return pipeline({.label = label,
                     .layout = bitmap_layout,
                     .vertex = main.vs_main_bitmap,
                     .fragment = fragment,
                     .vertices = textured,
                     .blend = blend,
                     .sample_count = kSampleCount});
  };
  g.bitmap = bitmap("bitmap_pipeline", main.fs_main_bitmap, kgpu::kBlendAlpha);
  // For sources whose colour is already multiplied by alpha; drawing them with the plain alpha
  // blend would apply alpha twice and darken translucent edges.
  g.bitmap_pm = bitmap("bitmap_pipeline_pm", main.fs_main_bitmap, kgpu::kBlendPremultiplied);
  g.bitmap_replace = bitmap("bitmap_pipeline", main.fs_main_bitmap, kgpu::kBlendReplace);
  g.alpha_bitmap = bitmap("alpha_bitmap_pipeline", main.fs_main_alpha_bitmap, kgpu::kBlendAlpha);
  // Both glyph pipelines declare location 3, the atlas layer, which the bitmap pipelines leave
  // out. Blending is the descriptor's default, alpha.
  auto glyphs = [&](const char* label, const kgpu::ShaderModule& fragment) {
    return pipeline({.label = label,
                     .layout = glyph_layout,
                     .vertex = main.vs_main_glyph,
                     .fragment = fragment,
                     .vertices = textured_vertex_layout(TexturedOpacity::No, TexturedLayer::Yes),
                     .sample_count = kSampleCount});
  };
  g.glyph_alpha_array = glyphs("glyph_alpha_array_pipeline", main.fs_alpha_glyph_array);
  g.glyph_rgba_array = glyphs("glyph_rgba_array_pipeline", main.fs_rgba_glyph_array);
  // Location 0 is read here as a float opacity instead of a packed colour, so vertices written for
  // the bitmap pipelines cannot be reused, although the stride and remaining offsets are the same.
  g.opacity = pipeline({.label = "opacity_pipeline",
                        .layout = bitmap_layout,
                        .vertex = main.vs_main_opacity,
                        .fragment = main.fs_main_opacity,
                        .vertices = textured_vertex_layout(TexturedOpacity::Yes, TexturedLayer::No),
                        .blend = kgpu::kBlendPremultiplied,
                        .sample_count = kSampleCount});

  // NonFiltering means that the sampler bound here must use nearest filtering; a linear one would
  // not fit the layout.
  g.frame_cp_layout = steps.take(create_texture_layout(
      device, "frame_cp_bind_group_layout", kgpu::TextureViewDimension::D2, kgpu::SamplerBindingType::NonFiltering));
  const kgpu::PipelineLayout frame_cp_layout = steps.take(
      device.create_pipeline_layout({.label = "frame_cp_pipeline_layout", .bind_group_layouts = {g.frame_cp_layout}}));
  // The frame copy writes the render texture's values as they are, as the direct copy does: blended over the
  // cleared target, a translucent background would arrive premultiplied on these targets only, and an opaque
  // surface (the kind our windows get) would show the theme's background darkened.
  auto frame_copy = [&](const char* label, const kgpu::ShaderModule& fragment) {
    // Topology and sample count keep their defaults, a strip and one sample, which suits the four
    // corners in kViewVertices. The format is the surface's, since this draws to the window's own
    // texture and not to an Rgba8Unorm target.
    return pipeline({.label = label,
                     .layout = frame_cp_layout,
                     .vertex = vs_frame_cp,
                     .fragment = fragment,
                     .vertices = frame_copy_vertex_layout(),
                     .blend = kgpu::kBlendReplace,
                     .format = surface_format});
  };
  g.frame_copy = frame_copy("frame_copy_pipeline", fs_frame_cp);
  g.frame_copy_srgb = frame_copy("frame_copy_srgb_pipeline", fs_frame_cp_srgb);

  const BufferUsage storage = BufferUsage::Storage | BufferUsage::CopyDst;
  const BufferUsage vertex = BufferUsage::Vertex | BufferUsage::CopyDst;
  // Starting capacities in bytes. Taken with the vertex strides, 12288 holds 1024 colour vertices
  // of 12 bytes, 3072 holds 128 textured vertices of 24, and 2560 holds 128 blur vertices of 20.
  g.blur_gauss_list = create_growable_buffer(steps, device, "buf_blur_gauss_list", 128, storage);
  g.blur_meta_list = create_growable_buffer(steps, device, "buf_blur_meta_list", 768, storage);
  g.vertices = create_growable_buffer(steps, device, "buffer_vertexs", 12288, vertex);
  g.bitmap_vertices = create_growable_buffer(steps, device, "bitmap_vertexs", 3072, vertex);
  g.blur_vertices = create_growable_buffer(steps, device, "blur_vertexs", 2560, vertex);

  meta.zoom = kInitialZoom;
  meta.window_scale = window_scale;
  meta.sample_count = kSampleCount;
  // Saved before set_viewport so that the flags can be put back exactly as the caller passed them.
  const uint8_t changes = meta.changes;
  meta.set_viewport(viewport.origin, viewport.size);
  // A new context starts at this size: nothing has changed yet.
  meta.changes = changes;
  meta.resized = false;

  // Comes last because it reads meta.sample_count and needs the blur program, both blur buffers
  // and the bitmap layout. It adds its failures to the same steps, so the check below covers the
  // whole build.
  g.targets = create_size_dependent_targets(steps, device, viewport.size, g.blur_program, meta,
                                            g.blur_gauss_list.buffer, g.blur_meta_list.buffer, g.bitmap_texture_layout);
  if (steps.failed()) return std::unexpected(*steps.error);
  return g;
}

}  // namespace kgui
