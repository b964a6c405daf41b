#pragma once

// UiContextData: the render-time context of one window, handed to prepare, layout, place and render (and, as
// UiContext, to the event hooks). It embeds the scoped-value store (`meta`) and keeps what placement records:
// the current render layer and row, the cycle counter stamped into placed nodes, and the hit rectangles that
// pointer targeting searches.
//
// This is the part the widget core needs; the recorder, theme and GPU buffers join it with the renderer.
//
// Threads: the context is used on the main thread. Its hit rectangles are read by the pointer targeting under
// `hits_`'s lock (a leaf lock: nothing else is taken while it is held) and copied out before any handler runs.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kgui/ui/ui_context/ui_context_meta.h"
#include "kgui/ui/ui_node/ui_node.h"
#include "kgui/ui/ui_widget/ui_layout.h"
#include "klib/sync/locks/tiny_lock.h"

namespace kgui {

inline constexpr uint32_t kTopLayer = UINT32_MAX;

struct UiGpu;

struct HitRect {
  Rect rect;
  UiNode node;
};

class UiContextData {
 public:
  // A context for a surface of `width` x `height` physical pixels at `scale` physical pixels per logical unit.
  UiContextData(uint32_t width, uint32_t height, float scale);
  UiContextData(const UiContextData&) = delete;
  UiContextData& operator=(const UiContextData&) = delete;
  ~UiContextData();

  UiContextMeta meta;
  // The window's pipelines, buffers and targets; none for a context that only records (tests of the passes).
  std::unique_ptr<UiGpu> gpu;
  // Empties the blurred-shadow cache, whose entries were drawn for the old size. The cache joins the context
  // with the shadow renderer; until then there is nothing to empty.
  void reset_shadow_cache() {}
  uint32_t physical_width = 0;
  uint32_t physical_height = 0;
  // Advances the place counter and forgets the hit rectangles of the previous cycle.
  void begin_cycle();

  // The row placement and rendering record into; layer kTopLayer is the top layer.
  void select_row(uint32_t layer, uint32_t row);
  uint32_t current_layer() const { return layer_; }
  uint32_t current_row() const { return row_; }
  // The clip of the current row: the viewport until clip stacks exist.
  Rect current_clip() const;

  // Appends `rect`, clipped to the current clip, with `node` to the hit list of (layer, row); nothing while the
  // context records nothing.
  void register_hit_rect(const UiNode& node, uint32_t layer, uint32_t row, Rect rect);
  void set_recording(bool on) { recording_ = on; }

  // The first hit rectangle containing (x, y), in search order, whose node's own interest meets `interest`:
  // the top layer first, then the render layers from the last to the first, rows from the highest number down,
  // and within a row from the last registered rectangle to the first. With `after_node`, the search first
  // passes over every rectangle up to and including the first one of that node.
  UiNode hit_test(float x, float y, uint16_t interest, std::optional<NodeIdentity> after_node = {}) const;

 private:
  struct Layer {
    std::vector<std::vector<HitRect>> rows;
  };
  struct Hits {
    Layer top;
    std::vector<Layer> layers;
  };
  uint32_t layer_ = 0;
  uint32_t row_ = 0;
  bool recording_ = true;
  mutable klib::TinyLock<Hits> hits_;
};

// The window's context, as the window keeps it and event hooks see it.
class UiContext final : public UiContextData {
 public:
  using UiContextData::UiContextData;
};

}  // namespace kgui
