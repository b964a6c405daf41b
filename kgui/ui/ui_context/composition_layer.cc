/*
 * Turns a layer's rectangle, opacity and transform into recorded draw ops, choosing per render
 * between skipping the content, drawing it directly, drawing the cache, or recording it between
 * begin and end ops. Placing comes before rendering, because it snaps the area and sets the pixel
 * size that the render paths test. A render leaves its frame id and vertex ranges in the locked
 * record, and a later animation step reads them back to find the quad it may rewrite. An empty
 * first range marks a render that drew the cache.
 */
#include "kgui/ui/ui_context/composition_layer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "kgui/ui/ui_context/gpu/ui_pipelines.h"
#include "kgui/ui/ui_context/render_patches.h"
#include "kgui/ui/ui_context/ui_context_data.h"
#include "klib/macros/fatal.h"
#include "klib/macros/logger.h"

namespace kgui {
namespace {

// Rounds half away from zero into i32, saturating; NaN gives 0.
int32_t round_i32(float v) {
  // Tested first because NaN passes both range checks below and converting it to an integer is
  // undefined.
  if (std::isnan(v)) return 0;
  const float r = std::round(v);
  if (r <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  // As a float the literal is 2147483648, the first value that does not fit, so `>=` leaves no gap
  // before the cast.
  if (r >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(r);
}

// Rounds half away from zero into u32: negative and NaN give 0, too large saturates.
uint32_t round_u32(float v) {
  const float r = std::round(v);
  // Written as a negated comparison so that NaN, which compares false, takes this exit too.
  if (!(r > 0)) return 0;
  if (r >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(r);
}

TexturedVertex quad_vertex(const LayerQuad& quad, size_t i, Vec2 pos) {
  return TexturedVertex{std::bit_cast<uint32_t>(quad.opacity), quad.uv[i].x, quad.uv[i].y, pos.x, pos.y, 0};
}

TexturedVertex composite_vertex(const CompisitionLayer& layer, const LayerQuad& quad, size_t i) {
  return quad_vertex(quad, i, layer.transform.apply(quad.pos[i]));
}

}  // namespace

CachePlacement cache_placement(Rect area, const UiContextMeta& meta) {
  // The origin is kept signed whether or not the area meets the viewport: the cache copy takes only what lies
  // inside the window, so an area off any edge copies its visible part, or nothing.
  const float s = meta.scale;
  // The size rounds the scaled extent, not the difference of rounded edges. From 1.25 to 11.25 at
  // scale 2 the origin 2.5 becomes 3 and the width is 22.5 - 2.5 = 20, so moving by a fraction of
  // a pixel does not resize the cache.
  return CachePlacement{round_i32(area.left * s), round_i32(area.top * s), round_u32(area.right * s - area.left * s),
                        round_u32(area.bottom * s - area.top * s), 1};
}

// The caller holds the record's lock. Ops already recorded keep their own reference to the binding
// in the frame's texture list.
void CompositionState::release_cache() {
  cache_valid = false;
  cache_texture = {};
  cache_binding.reset();
  render_id.reset();
  range0 = {};
  range1 = {};
}

void CompisitionLayer::place_area(bool force, Rect rect, const UiContextMeta& meta) {
  auto state = v->lock();
  const float s = meta.scale;
  const Vec2 size_px{(rect.right - rect.left) * s, (rect.bottom - rect.top) * s};
  const Vec2 mid{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
  // A widget that moves without changing its pixel size keeps its snapped size and offset, so its cache stays.
  if (!(std::abs(wg_size_px.x - size_px.x) < 0.01f && std::abs(wg_size_px.y - size_px.y) < 0.01f)) {
    // Updated only on a new snap, so slow size drift is measured against the last snapped size and
    // cannot slip through in steps below 0.01.
    wg_size_px = size_px;
    // Grows one axis outward to whole device pixels. At scale 2, 1.2 to 3.4 is 2.4 to 6.8 pixels,
    // widened to 2 to 7, which gives 1 to 3.5: size 2.5, offset 2.25 - 2.3 = -0.05.
    auto snap = [s](float a0, float a1, float m, float& size, float& ofs) {
      float lo = std::floor(a0 * s) / s;
      float hi = std::ceil(a1 * s) / s;
      if (lo > hi) std::swap(lo, hi);
      size = hi - lo;
      ofs = (hi + lo) / 2 - m;
    };
    snap(rect.left, rect.right, mid.x, area_size.x, area_ofs.x);
    snap(rect.top, rect.bottom, mid.y, area_size.y, area_ofs.y);
  }
  // Has to be set before `area_rect()`, which builds the area around it.
  center = mid;
  const CachePlacement p = cache_placement(area_rect(), meta);
  CachePlacement& cur = state->placement;
  // The origin is left out of the test: a moved area can still use the same texture, a resized one
  // cannot.
  if (p.width != cur.width || p.height != cur.height || p.depth != cur.depth) {
    state->release_cache();
  }
  cur = p;
  if (force) state->cache_valid = false;
}

Rect CompisitionLayer::area_rect() const {
  const float cx = center.x + area_ofs.x, cy = center.y + area_ofs.y;
  const float hx = area_size.x / 2, hy = area_size.y / 2;
  return Rect{std::min(cx - hx, cx + hx), std::min(cy - hy, cy + hy), std::max(cx - hx, cx + hx),
              std::max(cy - hy, cy + hy)};
}

LayerQuad CompisitionLayer::area_quad() const {
  const Rect r = area_rect();
  return LayerQuad{{{{0, 0}, {0, 1}, {1, 0}, {1, 1}}},
                   {{{r.left, r.top}, {r.left, r.bottom}, {r.right, r.top}, {r.right, r.bottom}}},
                   opacity};
}

// A Cached render has no content, so neither branch runs for it.
void CompisitionLayer::draw_content(UiContextData& ctx, RenderKind kind, ContentRef& content, uint32_t n) {
  // Scoped values the content provides end with it.
  const size_t mark = ctx.meta.push_log_len();
  if (kind == RenderKind::Layers) {
    for (uint32_t i = 0; i < n; ++i) {
      ctx.select_row(i, 0);
      content(i);
      // Cut back after each layer, so what one layer provides does not reach the next.
      ctx.meta.truncate_provided(mark);
    }
  } else if (kind == RenderKind::Content) {
    content(0);
    ctx.meta.truncate_provided(mark);
  }
}

void CompisitionLayer::render_cached(UiContextData& ctx) {
  render_with(
      ctx, false, RenderKind::Cached, [](uint32_t) {}, 0);
}

// The early exits run before the lock is taken. Past them the lock is held while the content
// records, so the content must not touch this same layer's record.
void CompisitionLayer::render_with(UiContextData& ctx, bool force, RenderKind kind, ContentRef content, uint32_t n) {
  if (!always_composit && opacity <= 0) {
    tick_opacity_bound();
    return;
  }
  if (!always_composit && opacity == 1 && transform.is_identity()) {
    draw_content(ctx, kind, content, n);
    tick_opacity_bound();
    return;
  }
  auto state = v->lock();
  const LayerQuad quad = area_quad();
  if (kind != RenderKind::Layers && !force && state->stay_composited && state->cache_valid && state->has_cache()) {
    // Range0 is stored empty at this position, which is how `refresh` recognises that the frame
    // drew the cache.
    const uint64_t before = ctx.render_buffers.textured.size();
    state->range1 = push_texture_op(ctx, state->cache_binding, *this, quad);
    state->range0 = {before, before};
    state->render_id = ctx.render_id;
    return;
  }
  if (state->placement.width == 0 || state->placement.height == 0) {
    // Nothing could be cached: the content is drawn as if there were no layer, and the record stays as it was.
    state.unlock();
    draw_content(ctx, kind, content, n);
    return;
  }
  // The pixels are about to be recorded anew; a second render before the frame marks the cache
  // valid again composites afresh too.
  state->cache_valid = false;
  auto entry = std::make_unique<CompositionEntry>();
  const VertexRange r0 = push_opacity_vertexs(ctx, quad);
  const VertexRange r1 = push_composite_vertexs(ctx, *this, quad);
  *entry = {r0.start, r0.end, r1.start, r1.end, v};
  // Saved before the content runs, since the content may select other rows.
  const uint32_t begin_layer = ctx.current_layer(), begin_row = ctx.current_row();
  begin_composition(ctx, std::move(entry));
  draw_content(ctx, kind, content, n);
  if (kind == RenderKind::Layers) {
    // After the layers, on the row of the current layer that is drawn last.
    const RenderLayer& last = ctx.layer(ctx.current_layer());
    const uint32_t row = last.order.empty() ? 0 : static_cast<uint32_t>(last.order.back().second);
    ctx.select_row(ctx.current_layer(), row);
  } else {
    // On the row the composition began on, whichever rows the content selected.
    ctx.select_row(begin_layer, begin_row);
  }
  end_composition(ctx);
  // The id and both ranges are stored together because the ranges index the vertex array of that
  // frame.
  state->render_id = ctx.render_id;
  state->range0 = r0;
  state->range1 = r1;
}

void CompisitionLayer::tick_opacity_bound() {
  // The sum is an int, so it cannot wrap at 255. Composited renders do not reset the count, so the
  // four skipped ones need not be consecutive.
  opacity_bound_reach_count = static_cast<uint8_t>(std::min(opacity_bound_reach_count + 1, 255));
  if (opacity_bound_reach_count < 4) return;
  opacity_bound_reach_count = 0;
  auto state = v->lock();
  if (state->has_cache()) state->release_cache();
}

void CompisitionLayer::refresh(const UiNode& node, UiContextData& ctx) {
  auto state = v->lock();
  auto reusable = [&] {
    if (!state->cache_valid) return false;
    // Recomputed with the current scale: a 10-unit area placed at scale 1 gives 20 pixels at scale
    // 2 and no longer matches. Opacity and transform do not enter the area, so animating them
    // passes.
    if (cache_placement(area_rect(), ctx.meta) != state->placement) return false;
    // A stay-composited layer is refreshed only when its last frame drew the cache (range0 empty); a fresh
    // composite of that frame would otherwise blend stale content.
    if (state->stay_composited && !(state->render_id && state->range0.empty())) return false;
    return state->render_id && state->render_id->valid();
  };
  if (!reusable()) {
    node.schedule_render();
    return;
  }
  const kgpu::Buffer gpu = ctx.gpu ? ctx.gpu->bitmap_vertices.buffer : kgpu::Buffer{};
  write_composite_vertexs(*state->render_id, ctx.gpu_queue, state->range1, *this, area_quad(),
                          ctx.render_buffers.textured, gpu);
  node.request_redraw();
}

VertexRange push_opacity_vertexs(UiContextData& ctx, const LayerQuad& quad) {
  auto& out = ctx.render_buffers.textured;
  const uint64_t start = out.size();
  for (size_t i = 0; i < 4; ++i) out.push_back(quad_vertex(quad, i, quad.pos[i]));
  return {start, out.size()};
}

VertexRange push_composite_vertexs(UiContextData& ctx, const CompisitionLayer& layer, const LayerQuad& quad) {
  auto& out = ctx.render_buffers.textured;
  const uint64_t start = out.size();
  for (size_t i = 0; i < 4; ++i) out.push_back(composite_vertex(layer, quad, i));
  return {start, out.size()};
}

VertexRange push_texture_op(UiContextData& ctx, std::shared_ptr<const TextureBinding> cache,
                            const CompisitionLayer& layer, const LayerQuad& quad) {
  RenderBuffers& b = ctx.render_buffers;
  // Taken before the push, so it is the index the binding is about to get.
  const auto index = static_cast<uint32_t>(b.textures.size());
  b.textures.push_back(std::move(cache));
  const VertexRange range = push_composite_vertexs(ctx, layer, quad);
  ctx.current().push_op(RenderOp::range(RenderOpKind::OpacityTexture, range.start, range.end, index), b);
  return range;
}

void begin_composition(UiContextData& ctx, std::unique_ptr<CompositionEntry> entry) {
  // The op's own range stays empty; the vertex ranges travel in the entry.
  RenderOp op = RenderOp::range(RenderOpKind::BeginComposition, 0, 0);
  op.composition = std::move(entry);
  ctx.current().push_op(std::move(op), ctx.render_buffers);
}

void end_composition(UiContextData& ctx) {
  ctx.current().push_op(RenderOp::range(RenderOpKind::EndComposition, 0, 0), ctx.render_buffers);
}

void write_composite_vertexs(const CtxRenderId& id, const kgpu::Queue& queue, VertexRange range,
                             const CompisitionLayer& layer, const LayerQuad& quad, std::vector<TexturedVertex>& cpu,
                             const kgpu::Buffer& gpu) {
  // `i` counts from the start of the range, so it selects the quad corner directly.
  rewrite_vertex_range(CtxRenderBufId{id, range.start, range.end}, queue, gpu, cpu, 4,
                       [&](uint64_t i) { return composite_vertex(layer, quad, i); });
}

}  // namespace kgui
