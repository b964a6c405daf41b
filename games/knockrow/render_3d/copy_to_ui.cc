/*
 * Draws a texture into a UI target as a strip of four vertices. CopyToUiPipeline::create builds
 * the GPU objects, set_rect and set_rect_and_texture renew the vertices and the bind group, and
 * encode records a pass with whatever was set last. Vertices are computed from the scale and
 * surface size at the time of the call, so a change of either needs a new set_rect even when the
 * rectangle stays the same.
 */
#include "games/knockrow/render_3d/copy_to_ui.h"

#include "games/knockrow/render_3d/shaders/copy_to_ui.frag.spv.h"
#include "games/knockrow/render_3d/shaders/copy_to_ui.vert.spv.h"

namespace knockrow {

using namespace kgpu;

std::array<CopyToUiVertex, 4> copy_to_ui_vertices(ViewRect rect, const ViewGpuContext& ctx) {
  const float s = ctx.scale;
  const float pw = float(ctx.surface_width);
  const float ph = float(ctx.surface_height);
  // Scale turns view units into pixels, and the division maps 0 to the full width onto -1 to 1.
  // Left 30 at scale 2 on a 240 pixel surface is pixel 60, so 120 / 240 - 1 = -0.5. Both surface
  // sizes must be nonzero.
  const float x_left = 2.0f * rect.left * s / pw - 1.0f;
  const float x_right = 2.0f * rect.right * s / pw - 1.0f;
  // Clip-space y points up while the rectangle's y points down, hence the subtraction from 1: top
  // 0 becomes 1, the upper edge.
  const float y_top = 1.0f - 2.0f * rect.top * s / ph;
  const float y_bottom = 1.0f - 2.0f * rect.bottom * s / ph;
  return {{{{x_left, y_top}, {0, 0}},
           {{x_left, y_bottom}, {0, 1}},
           {{x_right, y_top}, {1, 0}},
           {{x_right, y_bottom}, {1, 1}}}};
}

Result<CopyToUiPipeline> CopyToUiPipeline::create(const ViewGpuContext& ctx, ViewRect rect, const Texture& resolve) {
  CopyToUiPipeline p;
  p.device_ = ctx.device;
  p.queue_ = ctx.queue;
  // Bindings 0 and 1 must stay in step with the entries that bind_texture fills in.
  auto layout = ctx.device.create_bind_group_layout(
      {.label = "copy to ui",
       .entries = {{0, ShaderStage::Vertex | ShaderStage::Fragment, TextureBindingLayout{}},
                   {1, ShaderStage::Fragment, SamplerBindingLayout{}}}});
  if (!layout) return std::unexpected(layout.error());
  p.bind_group_layout_ = *layout;
  auto pipeline_layout =
      ctx.device.create_pipeline_layout({.label = "copy_to_ui_pipeline_layout", .bind_group_layouts = {*layout}});
  if (!pipeline_layout) return std::unexpected(pipeline_layout.error());
  auto sampler = ctx.device.create_sampler({.label = "copy_to_ui_sampler"});
  if (!sampler) return std::unexpected(sampler.error());
  p.sampler_ = *sampler;
  auto vertex = ctx.device.create_shader_module({.spirv = spv::copy_to_ui_vert});
  if (!vertex) return std::unexpected(vertex.error());
  auto fragment = ctx.device.create_shader_module({.spirv = spv::copy_to_ui_frag});
  if (!fragment) return std::unexpected(fragment.error());
  // bind_texture reads the device, layout and sampler from p, so all three must be set before this
  // call.
  auto group = p.bind_texture(resolve);
  if (!group) return std::unexpected(group.error());
  p.bind_group_ = *group;
  // Attribute offsets 0 and 8 follow CopyToUiVertex: two floats of position, then two of texture
  // coordinate. Format and sample count come from the context because a pipeline must match the
  // attachments of the pass that uses it.
  auto pipeline = ctx.device.create_render_pipeline(
      {.label = "copy_to_ui_pipeline",
       .layout = *pipeline_layout,
       .vertex = {.module = *vertex,
                  .buffers = {{.array_stride = sizeof(CopyToUiVertex),
                               .attributes = {{VertexFormat::Float32x2, 0, 0}, {VertexFormat::Float32x2, 8, 1}}}}},
       .topology = PrimitiveTopology::TriangleStrip,
       .sample_count = ctx.ui_sample_count,
       // The resolved image is opaque (its clear and every surface leave alpha 1), so blending it over the UI
       // would give the image itself, for the price of reading the UI's target under it.
       .fragment = FragmentState{.module = *fragment, .targets = {{ctx.ui_format}}}});
  if (!pipeline) return std::unexpected(pipeline.error());
  p.pipeline_ = *pipeline;
  const auto vertices = copy_to_ui_vertices(rect, ctx);
  // CopyDst lets set_rect overwrite the corners later. There are four of them for any rectangle,
  // so the buffer keeps its size.
  auto buffer = ctx.device.create_buffer_init({.label = "buffer_ui_vertexs",
                                               .contents = std::as_bytes(std::span(vertices)),
                                               .usage = BufferUsage::Vertex | BufferUsage::CopyDst});
  if (!buffer) return std::unexpected(buffer.error());
  p.vertex_buffer_ = *buffer;
  p.rect_ = rect;
  return p;
}

Result<BindGroup> CopyToUiPipeline::bind_texture(const Texture& texture) const {
  auto view = texture.create_view();
  if (!view) return std::unexpected(view.error());
  return device_.create_bind_group({.layout = bind_group_layout_, .entries = {{0, *view}, {1, sampler_}}});
}

void CopyToUiPipeline::set_rect(ViewRect rect, const ViewGpuContext& ctx) {
  rect_ = rect;
  const auto vertices = copy_to_ui_vertices(rect, ctx);
  write_buffer_logged(queue_, vertex_buffer_, 0, std::as_bytes(std::span(vertices)));
}

Result<void> CopyToUiPipeline::set_rect_and_texture(ViewRect rect, const ViewGpuContext& ctx, const Texture& resolve) {
  set_rect(rect, ctx);
  auto group = bind_texture(resolve);
  // On failure the new rectangle stays in effect and the previous bind group is kept.
  if (!group) return std::unexpected(group.error());
  bind_group_ = *group;
  return {};
}

void CopyToUiPipeline::encode(CommandEncoder& encoder, const TextureView& ui_target) const {
  RenderPass pass = encoder.begin_render_pass(
      {.label = "copy_to_ui_rpass", .color_attachments = {{.view = ui_target, .load_op = LoadOp::Load}}});
  pass.set_bind_group(0, bind_group_);
  pass.set_vertex_buffer(0, vertex_buffer_);
  pass.set_pipeline(pipeline_);
  // Four strip vertices make two triangles, 0-1-2 and 1-2-3, which share the diagonal from
  // left-bottom to right-top.
  pass.draw(4);
  pass.end();
}

}  // namespace knockrow
