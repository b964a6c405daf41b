#pragma once

// resize_window_context: brings a window's context up to a new size or scale: the viewport fields, the UiMeta
// uniform, the size-dependent targets, the blurred-shadow cache, and the surface's configuration.
//
//   ResizeRequest request{.viewport = {{0, 0}, {w, h}}, .generation = ++window.resize_generation};
//   if (resize_window_context(ctx, window.resize_generation, surface, request) == ResizeOutcome::Applied)
//     ... broadcast the resize to the widgets, mark the root dirty (if the generation still matches) ...
//
// The caller holds the lock that guards the context (the view's) and runs on the main thread, as the frame
// does, so a resize never races a frame for the context. The generation is checked before anything changes
// and again before the surface is configured: of several requests only the newest finishes. A superseded
// request that already rebuilt the targets leaves them; the next one rebuilds them again if its size differs.

#include <atomic>
#include <cstdint>

#include "kgui/ui/ui_context/gpu/ui_pipelines.h"
#include "kgui/ui/ui_context/gpu/window_surface.h"

namespace kgui {

class UiContextData;

struct ResizeRequest {
  bool scale_changed = false;
  float window_scale = 1;
  UiViewport viewport;
  // The window's resize generation when the request was made.
  uint32_t generation = 0;
};

enum class ResizeOutcome { Superseded, Applied };

// `surface` may be null (a window without one). Errors of the GPU set-up are logged.
ResizeOutcome resize_window_context(UiContextData& ctx, const std::atomic<uint32_t>& generation,
                                    const WindowSurface* surface, const ResizeRequest& request);

}  // namespace kgui
