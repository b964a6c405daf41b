#pragma once

// One frame cycle of a window's view: the five passes from the root, then the recording's upload; and the
// render step alone, which records again without layout.
//
//   auto v = view.lock.lock();
//   run_frame_cycle(*v, /*occluded=*/false);   // prepare, measure, layout, place, render, encode
//   ... present (render_frame_to_gpu) ...
//
// With a `ViewRoot` at the root the passes run over its layers; any other root widget is driven the same way
// (tests of the widget core). Main thread, with the view's lock held; widgets are called, so no application
// or window lock may be held.

#include "kgui/ui/ui_view/ui_view.h"

namespace kgui {

// Frame cycles a redraw may run before its loop gives up (logged as an error). A widget that marks itself
// dirty in every place reaches it: updates are no longer waited for from the ninth status pass, DIRTY no
// longer from the seventeenth.
inline constexpr uint32_t kPreRenderCycleLimit = 17;

// Nothing when occluded. Otherwise the context's cycle begins, the passes run in the viewport, LAYOUT_NOW
// becomes RENDER_NOW, the render step records and uploads, the change flags are cleared and the deferred
// entries are handed on.
void run_frame_cycle(UiView::Data& view, bool occluded);

// Nothing when occluded. Otherwise a fresh recording of the root, RENDER_NOW cleared, the frame counter
// advanced (caches aged by the old value) and the recording uploaded.
void render_step(UiWidget& root, UiContext& ctx, bool occluded);

}  // namespace kgui
