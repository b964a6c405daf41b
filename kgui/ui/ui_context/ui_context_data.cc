#include "kgui/ui/ui_context/ui_context_data.h"

#include <algorithm>

#include "kgui/ui/ui_context/gpu/ui_pipelines.h"

namespace kgui {

UiContextData::UiContextData(uint32_t width, uint32_t height, float scale)
    : physical_width(width), physical_height(height) {
  meta.scale = scale;
  meta.viewport_width = static_cast<float>(width) / scale;
  meta.viewport_height = static_cast<float>(height) / scale;
}

UiContextData::~UiContextData() = default;

void UiContextData::begin_cycle() {
  ++meta.place_counter;
  auto hits = hits_.lock();
  *hits = Hits{};
}

void UiContextData::select_row(uint32_t layer, uint32_t row) {
  layer_ = layer;
  row_ = row;
}

Rect UiContextData::current_clip() const { return Rect{0, 0, meta.viewport_width, meta.viewport_height}; }

void UiContextData::register_hit_rect(const UiNode& node, uint32_t layer, uint32_t row, Rect rect) {
  if (!recording_) return;
  Rect clip = current_clip();
  rect = Rect{std::max(rect.left, clip.left), std::max(rect.top, clip.top), std::min(rect.right, clip.right),
              std::min(rect.bottom, clip.bottom)};
  auto hits = hits_.lock();
  Layer* target = &hits->top;
  if (layer != kTopLayer) {
    if (hits->layers.size() <= layer) hits->layers.resize(layer + 1);
    target = &hits->layers[layer];
  }
  if (target->rows.size() <= row) target->rows.resize(row + 1);
  target->rows[row].push_back(HitRect{rect, node});
}

UiNode UiContextData::hit_test(float x, float y, uint16_t interest, std::optional<NodeIdentity> after_node) const {
  auto hits = hits_.lock();
  bool skipping = after_node.has_value();
  auto search = [&](const Layer& layer) -> UiNode {
    for (auto row = layer.rows.rbegin(); row != layer.rows.rend(); ++row) {
      for (auto it = row->rbegin(); it != row->rend(); ++it) {
        if (skipping) {
          skipping = it->node.id() != *after_node;
          continue;
        }
        if (it->rect.contains(x, y) && (it->node.interest() & interest)) return it->node;
      }
    }
    return UiNode();
  };
  if (UiNode found = search(hits->top)) return found;
  for (auto layer = hits->layers.rbegin(); layer != hits->layers.rend(); ++layer) {
    if (UiNode found = search(*layer)) return found;
  }
  return UiNode();
}

}  // namespace kgui
