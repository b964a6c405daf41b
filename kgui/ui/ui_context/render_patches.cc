/*
 * Rewrites vertices already recorded for a frame without recording them again. Each step supplies
 * a callback that yields vertex i, and rewrite_vertex_range clamps the range, fills the CPU array
 * and then uploads from it. The handle must belong to the current frame, which patch_item_guarded
 * checks, after asking full_render_coming, before it runs a step.
 */
#include "kgui/ui/ui_context/render_patches.h"

#include "kgui/ui/ui_context/gpu/ui_pipelines.h"

namespace kgui {
bool full_render_coming(const UiNode& node) {
  return (node.status() | node.subtree_status()) & (UiNodeStatus::DIRTY | UiNodeStatus::TREE_CHANGED);
}

void patch_colored_points(UiContextData& ctx, const CtxRenderBufId& item, std::span<const Vec2> points, Vec2 offset,
                          Color color) {
  const uint32_t packed = color.packed();
  rewrite_vertex_range(item, ctx.gpu_queue, ctx.gpu_colored, ctx.render_buffers.colored, points.size(),
                       [&](uint64_t i) {
                         return ColorVertex{packed, points[i].x + offset.x, points[i].y + offset.y};
                       });
}

void patch_colored_vertices(UiContextData& ctx, const CtxRenderBufId& item, std::vector<ColorVertex> prepared) {
  rewrite_vertex_range(item, ctx.gpu_queue, ctx.gpu_colored, ctx.render_buffers.colored, prepared.size(),
                       [&](uint64_t i) { return prepared[i]; });
}

void patch_textured_vertices(UiContextData& ctx, const CtxRenderBufId& item, std::span<const TexturedVertex> prepared) {
  // Without GPU state an empty buffer handle is passed, and rewrite_vertex_range tests it before
  // uploading.
  const kgpu::Buffer gpu = ctx.gpu ? ctx.gpu->bitmap_vertices.buffer : kgpu::Buffer{};
  rewrite_vertex_range(item, ctx.gpu_queue, gpu, ctx.render_buffers.textured, prepared.size(),
                       [&](uint64_t i) { return prepared[i]; });
}

void patch_textured_quad(UiContextData& ctx, const CtxRenderBufId& item, std::span<const Vec2> positions,
                         std::span<const Vec2> tex_coords) {
  const kgpu::Buffer gpu = ctx.gpu ? ctx.gpu->bitmap_vertices.buffer : kgpu::Buffer{};
  auto& cpu = ctx.render_buffers.textured;
  // The shorter list sets the count: 4 positions with 3 texture coordinates rewrite 3 vertices and
  // leave the fourth as recorded. The callback may index cpu because i is already clamped.
  rewrite_vertex_range(item, ctx.gpu_queue, gpu, cpu, std::min(positions.size(), tex_coords.size()), [&](uint64_t i) {
    // The colour and layer words stay as recorded: a patch moves the quad, it does not retint it.
    TexturedVertex v = cpu[item.start + i];
    v.u = tex_coords[i].x;
    v.v = tex_coords[i].y;
    v.x = positions[i].x;
    v.y = positions[i].y;
    return v;
  });
}

}  // namespace kgui
