#pragma once

// Hit rectangles: what pointer and touch targeting search, registered per render row in the place pass
// (UiContextData::register_hit_rect) and kept until the next frame begins.
//
//   HitSearch search(ctx);                       // with the window's context lock held
//   while (const HitRect* hit = search.next()) {
//     if (hit->rect.contains(x, y) && (hit->node.interest() & wanted)) return hit->node;
//   }
//
// Search order, front to back on screen: the top layer, then layers from the last to the first; within a
// layer the rows by descending (order key, row index), so overlay rows come first; within a row the rectangles
// from the last registered to the first. Edges: a rectangle holds x0 <= x < x1 and y0 <= y < y1.

#include <cstdint>
#include <utility>
#include <vector>

#include "kgui/ui/ui_context/render_operations.h"

namespace kgui {

class UiContextData;
class UiContextMeta;

class HitSearch {
 public:
  explicit HitSearch(const UiContextData& ctx);
  // The next rectangle in search order, or null at the end. Valid while the context is not changed.
  const HitRect* next();
  // The row of the rectangle `next` returned last; valid while that rectangle is.
  const RenderRow* row() const { return &current_->rows[row_->second]; }

 private:
  // Moves to the next layer; false when none is left.
  bool next_layer();

  const UiContextData& ctx_;
  // Layers still to search below the current one: the current is layers[layer_ - 1], or the top layer.
  size_t layer_;
  const RenderLayer* current_ = nullptr;
  std::vector<std::pair<uint64_t, uint64_t>>::const_reverse_iterator row_;
  size_t rect_ = 0;  // rectangles left in the current row
};

// The part of the logical viewport not covered by the safe-area insets or by a bottom overlay (an overlay
// counts when its bottom edge lies within 5 units of the viewport's bottom).
Rect visible_rect_in_scroll(const UiContextMeta& meta);

}  // namespace kgui
