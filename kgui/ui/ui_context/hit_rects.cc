/*
 * Walks a context's hit rectangles from front to back, and works out which part of the viewport is
 * left uncovered. The search keeps a cursor of layer, row and rectangles left: next uses up the
 * row, then the layer's rows, then calls next_layer. The cursor points into the context, so
 * changing its layers or rows ends its validity.
 */
#include "kgui/ui/ui_context/hit_rects.h"

#include <algorithm>
#include <cmath>

#include "kgui/ui/ui_context/ui_context_data.h"

namespace kgui {

HitSearch::HitSearch(const UiContextData& ctx) : ctx_(ctx), layer_(ctx.layers.size()) {
  current_ = &ctx.top_layer;
  row_ = current_->order.crbegin();
  rect_ = row_ == current_->order.crend() ? 0 : current_->rows[row_->second].hit_rects.size();
}

bool HitSearch::next_layer() {
  if (layer_ == 0) return false;
  current_ = &ctx_.layers[--layer_];
  row_ = current_->order.crbegin();
  rect_ = row_ == current_->order.crend() ? 0 : current_->rows[row_->second].hit_rects.size();
  return true;
}

const HitRect* HitSearch::next() {
  for (;;) {
    if (row_ == current_->order.crend()) {
      if (!next_layer()) return nullptr;
      continue;
    }
    const RenderRow& row = current_->rows[row_->second];
    // `rect_` counts what is left, so a row of three yields indices 2, 1, 0 before the row
    // advances.
    if (rect_ > 0) return &row.hit_rects[--rect_];
    if (++row_ != current_->order.crend()) rect_ = current_->rows[row_->second].hit_rects.size();
  }
}

namespace {

// Intersection of `inner` (taken in ascending order) with `outer`; an inner range wholly past one end of the
// outer range collapses to its own nearer end.
std::pair<float, float> clamp_axis(float outer0, float outer1, float a, float b) {
  const float in0 = std::min(a, b);
  const float in1 = std::max(a, b);
  if (in0 > outer1) return {in1, in1};
  if (in1 < outer0) return {in0, in0};
  return {std::max(outer0, in0), std::min(outer1, in1)};
}

}  // namespace

Rect visible_rect_in_scroll(const UiContextMeta& meta) {
  const float vw = meta.viewport_width;
  const float vh = meta.viewport_height;
  const float x0 = std::min(0.0f, vw);
  const float x1 = std::max(0.0f, vw);
  const float y0 = std::min(0.0f, vh);
  float y1 = std::max(0.0f, vh);
  const Rect& o = meta.bottom_overlay;
  if (o.left < o.right && o.top < o.bottom && std::abs(o.bottom - y1) < 5) y1 = std::max(o.top, y0);
  const SafeAreaInsets& in = meta.safe_area;
  auto [rx0, rx1] = clamp_axis(x0, x1, in.left + x0, x1 - in.right);
  // The bottom inset is measured from the full height, not from the overlay's top: with height
  // 800, inset 30 and overlay top 500 the result ends at min(500, 770) = 500, not 470.
  auto [ry0, ry1] = clamp_axis(y0, y1, in.top + y0, std::max(0.0f, vh) - in.bottom);
  return Rect{rx0, ry0, rx1, ry1};
}

}  // namespace kgui
