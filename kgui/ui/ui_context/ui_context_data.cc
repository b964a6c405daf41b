/*
 * Keeps one window's recording state: layers of rows, the shared render buffers and the current
 * (layer, row) that recording goes to. Selecting another row first closes the open range of the
 * old one. Hit rectangles are filed per row, cut to that row's innermost clip, and searched later
 * by hit_test. The frame resets drop what was recorded and return the selection to the first row.
 */
#include "kgui/ui/ui_context/ui_context_data.h"

#include <algorithm>

#include <fmt/format.h>

#include "kgui/ui/ui_context/gpu/ui_pipelines.h"
#include "kgui/ui/ui_context/hit_rects.h"
#include "klib/macros/fatal.h"

namespace kgui {
namespace {

[[noreturn]] void out_of_bounds(size_t len, size_t index) {
  klib::fatal(fmt::format("index out of bounds: the len is {} but the index is {}", len, index));
}

}  // namespace

UiContextData::UiContextData(uint32_t width, uint32_t height, float scale)
    : physical_width(width), physical_height(height) {
  meta.scale = scale;
  // The surface size in logical units: 1600 pixels at scale 2 give 800, so `scale` must not be 0.
  meta.viewport_width = static_cast<float>(width) / scale;
  meta.viewport_height = static_cast<float>(height) / scale;
  layers.emplace_back();
  render_buffers.colored.reserve(1024);
  render_buffers.shape_ranges.reserve(32);
  render_buffers.textures.reserve(32);
  render_buffers.textured.reserve(128);
  push_viewport_quad();
}

UiContextData::~UiContextData() = default;

std::optional<GlyphGpu> UiContextData::glyph_gpu() const {
  if (!gpu) return std::nullopt;
  return GlyphGpu{&gpu->device, &gpu->queue, &gpu->glyph_array_texture_layout, &gpu->bitmap_texture_layout};
}

RenderLayer& UiContextData::layer(uint32_t layer) {
  return const_cast<RenderLayer&>(std::as_const(*this).layer(layer));
}

const RenderLayer& UiContextData::layer(uint32_t layer) const {
  if (layer == kTopLayer) return top_layer;
  if (layer >= layers.size()) out_of_bounds(layers.size(), layer);
  return layers[layer];
}

RenderRow& UiContextData::row(uint32_t layer_index, uint32_t row) {
  RenderLayer& l = layer(layer_index);
  if (row >= l.rows.size()) out_of_bounds(l.rows.size(), row);
  return l.rows[row];
}

void UiContextData::select_row(uint32_t layer_index, uint32_t row) {
  // Must run before the pair changes, as it closes the row that cur_layer_ and cur_row_ name.
  flush_current_row();
  cur_layer_ = layer_index;
  cur_row_ = row;
  // With 2 layers, index 2 appends a third, while index 3 appends nothing and stops the program in
  // layer() below.
  if (layer_index != kTopLayer && layer_index == layers.size()) layers.emplace_back();
  RenderLayer& l = layer(layer_index);
  if (row >= l.rows.size()) l.ensure_rows(row);
}

Rect UiContextData::viewport() const {
  const float w = meta.viewport_width;
  const float h = meta.viewport_height;
  return Rect{std::min(0.0f, w), std::min(0.0f, h), std::max(0.0f, w), std::max(0.0f, h)};
}

Rect UiContextData::current_clip() const {
  const RenderLayer& l = layer(cur_layer_);
  if (cur_row_ >= l.rows.size()) out_of_bounds(l.rows.size(), cur_row_);
  const std::vector<Rect>& stack = l.rows[cur_row_].clip_rects;
  return stack.empty() ? viewport() : intersect_clip(viewport(), stack.back());
}

void UiContextData::clear_recorded() {
  render_buffers.clear();
  cur_layer_ = 0;
  cur_row_ = 0;
  auto reset = [](RenderLayer& l) {
    for (RenderRow& r : l.rows) r.clear_recorded();
  };
  for (RenderLayer& l : layers) reset(l);
  reset(top_layer);
}

void UiContextData::push_viewport_quad() {
  const float w = static_cast<float>(physical_width) / meta.scale;
  const float h = static_cast<float>(physical_height) / meta.scale;
  const float x0 = std::min(0.0f, w);
  const float x1 = std::max(0.0f, w);
  const float y0 = std::min(0.0f, h);
  const float y1 = std::max(0.0f, h);
  auto& t = render_buffers.textured;
  t.push_back(TexturedVertex{0, 0, 0, x0, y0, 0});
  t.push_back(TexturedVertex{0, 0, 1, x0, y1, 0});
  t.push_back(TexturedVertex{0, 1, 0, x1, y0, 0});
  t.push_back(TexturedVertex{0, 1, 1, x1, y1, 0});
}

void UiContextData::begin_render_step() {
  // The quad must follow the clear to land at vertices 0..3, ahead of everything the render pass
  // records.
  clear_recorded();
  push_viewport_quad();
  render_id = render_id.next();
}

void UiContextData::push_custom_paint(std::shared_ptr<CustomPainter> painter) {
  BoxedPainter boxed = [p = std::move(painter)](PaintRecord& record) { p->paint(record); };
  RenderRow& r = current();
  // Closes the row's open coloured range first, so that earlier shapes get their op before the
  // painter's.
  r.flush(render_buffers);
  // The op refers to the painter by index, so the size is read before the push_back below.
  r.ops.push_back(RenderOp::range(RenderOpKind::CustomPaint, render_buffers.painters.size(), 0));
  render_buffers.painters.push_back(std::move(boxed));
}

void UiContextData::register_hit_rect(const UiNode& node, uint32_t layer_index, uint32_t row_index, Rect rect) {
  if (meta.hit_suppressed != 0) return;
  RenderRow& r = row(layer_index, row_index);
  if (!r.clip_rects.empty()) rect = intersect_clip(rect, r.clip_rects.back());
  // Edges that touch or cross leave nothing to hit, for instance left 10 and right 10.
  if (rect.left >= rect.right || rect.top >= rect.bottom) return;
  r.hit_rects.push_back(HitRect{rect, node});
}

UiNode UiContextData::hit_test(float x, float y, uint16_t interest, std::optional<NodeIdentity> after_node) const {
  bool skipping = after_node.has_value();
  HitSearch search(*this);
  while (const HitRect* hit = search.next()) {
    // The matching rectangle itself is passed over too: with hits A, B and after_node A, testing
    // starts at B. If that node never turns up, the search ends with an empty UiNode.
    if (skipping) {
      skipping = hit->node.id() != *after_node;
      continue;
    }
    if (hit->rect.contains(x, y) && (hit->node.interest() & interest)) return hit->node;
  }
  return UiNode();
}

void begin_frame_reset(UiContextData& ctx) {
  ++ctx.meta.place_counter;
  ctx.meta.resized = false;
  // Puts the selection back at (0, 0) before the other rows go, so the current row still exists
  // afterwards.
  ctx.clear_recorded();
  for (RenderLayer& l : ctx.layers) l.reset_rows();
  ctx.top_layer.reset_rows();
}

void clear_row_clip_stacks(UiContextData& ctx) {
  auto clear = [](RenderLayer& l) {
    // Only rows listed in `order` are cleared, and an index outside `rows` stops the program.
    for (const auto& [key, index] : l.order) {
      if (index >= l.rows.size()) out_of_bounds(l.rows.size(), index);
      l.rows[index].clip_rects.clear();
    }
  };
  for (RenderLayer& l : ctx.layers) clear(l);
  clear(ctx.top_layer);
}

}  // namespace kgui
