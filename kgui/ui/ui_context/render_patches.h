#pragma once

// Render patches: how an animation rewrites the vertices it recorded in the last frame, in place, instead of
// asking for a new layout and render of the window. A widget keeps the handle of what it recorded and, from its
// animation frame, patches it:
//
//   patch_item_guarded(node, shadow_handle, [&] {
//     patch_colored_points(ctx, shadow_handle, shadow_points, offset, faded_colour);
//   });
//
// The guard does nothing while a full frame is coming (the node or a descendant is dirty or tree-changed: that
// frame records everything anew), turns a handle of an older frame into a request for a full render, and
// otherwise runs the step and asks for an immediate redraw of the recorded frame. A step rewrites the CPU copy
// of the frame's vertices and, when the frame was already uploaded, the same bytes of the GPU vertex buffer.
//
// A range reaching past the recorded vertices is a broken invariant: debug builds stop; release builds write
// only the part inside the buffer. Main thread only, under the window's context lock.

#include <algorithm>
#include <cassert>
#include <span>
#include <vector>

#include "kgui/ui/ui_context/ui_context_data.h"
#include "klib/macros/logger.h"

namespace kgui {

// The node or its subtree will be laid out and rendered anyway.
bool full_render_coming(const UiNode& node);

template <class Step>
void patch_item_guarded(const UiNode& node, const CtxRenderBufId& item, Step&& step) {
  if (full_render_coming(node)) return;
  if (!item.render_id.valid()) {
    node.schedule_render();
    return;
  }
  step();
  node.request_redraw();
}

// The one range rewrite under every step: cpu[start, end) takes fill(i) for the first `n` of them, then the
// range goes to `gpu` when the frame was uploaded. The range is clamped to the buffer (debug builds stop).
template <class V, class Fill>
void rewrite_vertex_range(const CtxRenderBufId& item, const kgpu::Queue& queue, const kgpu::Buffer& gpu,
                          std::vector<V>& cpu, uint64_t n, Fill fill) {
  const uint64_t first = item.start;
  assert(item.end <= cpu.size() && "a patched range reaches past the recorded vertices");
  const uint64_t end = std::min<uint64_t>(item.end, cpu.size());
  if (first >= end) return;
  n = std::min(n, end - first);
  for (uint64_t i = 0; i < n; ++i) cpu[first + i] = fill(i);
  if (!queue || !gpu || !item.render_id.uploaded()) return;
  auto bytes = std::as_bytes(std::span(cpu).subspan(first, end - first));
  if (auto r = queue.write_buffer(gpu, first * sizeof(V), bytes); !r) {
    KLOG_ERROR("kgui::ui::ui_context", "In-place vertex write failed: {}", r.error().message);
  }
}

// Coloured vertices [start, end) take points + offset in `color`, as many as there are points.
void patch_colored_points(UiContextData& ctx, const CtxRenderBufId& item, std::span<const Vec2> points, Vec2 offset,
                          Color color);
// Coloured vertices [start, end) take the prepared ones, as many as both hold; the list is freed.
void patch_colored_vertices(UiContextData& ctx, const CtxRenderBufId& item, std::vector<ColorVertex> prepared);
// Textured vertices [start, end) take the prepared ones (a shadow's nine slices in a new colour), as many as
// both hold.
void patch_textured_vertices(UiContextData& ctx, const CtxRenderBufId& item, std::span<const TexturedVertex> prepared);
// Textured vertices [start, end) take positions and texture coordinates, as many as all three hold; their
// colour and layer words stay.
void patch_textured_quad(UiContextData& ctx, const CtxRenderBufId& item, std::span<const Vec2> positions,
                         std::span<const Vec2> tex_coords);

}  // namespace kgui
