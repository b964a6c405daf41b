/*
 * Drives a view through one frame: prepare, measure, layout and place from the root, then
 * render_step, which records the root and uploads the recording. The passes build on each other's
 * results, so their order is fixed. render_step can also run alone when the layout still holds.
 */
#include "kgui/ui/ui_view/frame_cycle.h"

#include "kgui/ui/status_manager.h"

namespace kgui {

void run_frame_cycle(UiView::Data& view, bool occluded) {
  if (occluded) return;
  UiWidget& root = *view.root;
  UiContext& ctx = *view.ctx;
  begin_frame_reset(ctx);
  root.prepare_wrapper(ctx);
  const float vw = ctx.meta.viewport_width;
  const float vh = ctx.meta.viewport_height;
  UiLayoutInfo limits{{0, 0}, vw, vh};
  root.measure_limited(limits, ctx.meta);
  RectPair laid = root.layout_wrapper(Rect{0, 0, vw, vh}, ctx);
  root.place_wrapper(UiWidgetRect{laid.painted, laid.taken}, ctx);
  if (root.ui_node().cell().any_status() & UiNodeStatus::LAYOUT_NOW) {
    // render_step clears the RENDER_NOW that this leaves behind, within the same cycle.
    StatusManager::replace_bits(root, UiNodeStatus::LAYOUT_NOW, UiNodeStatus::RENDER_NOW);
  }
  clear_row_clip_stacks(ctx);
  render_step(root, ctx, false);
  // Cleared after rendering, because ViewRoot::render still reads these flags to find changed
  // layers.
  ctx.meta.changes = 0;
  run_deferred_entries(view.deferred_events);
}

void render_step(UiWidget& root, UiContext& ctx, bool occluded) {
  if (occluded) return;
  ctx.begin_render_step();
  root.render_wrapper(ctx);
  if (root.ui_node().cell().any_status() & UiNodeStatus::RENDER_NOW) {
    StatusManager::replace_bits(root, UiNodeStatus::RENDER_NOW, 0);
  }
  // The upload lets the caches age by the frame counter of the frame just recorded.
  ctx.encode_buffers();
  ++ctx.meta.frame_counter;
}

}  // namespace kgui
