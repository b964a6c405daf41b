#pragma once

// ViewCtx: what the home view's background jobs need of the window the scene list lives in, handed to them
// when the list is first mounted: the window's GPU device and queue with its scale (to render thumbnails
// offscreen) and the window's text lookup (to name an unnamed scene in the window's language).
//
//   ViewCtx ctx = make_view_ctx(view_gpu, lookup);
//   { auto v = ctx->lock(); float scale = v->gpu.scale; }      // short sections only
//   { auto v = co_await ctx->lock_async(); ... }                 // from a task: yields instead of spinning
//
// Shared by reference count between the list's state, its refresh tasks and the thumbnail requests. The lock
// is held only to copy or use the values, never across a wait.
//
// `view_gpu_context` is the one reading of a window's context as the 3-D renderer wants it (the editor's view
// and the list's thumbnails both use it).

#include <memory>
#include <string>

#include "games/knockrow/render_3d/render_types.h"
#include "kgui/localization/localization.h"
#include "kgui/ui/ui_context/ui_context_data.h"
#include "klib/sync/locks/tiny_lock.h"

namespace knockrow::gui {

struct ViewCtxData {
  ViewGpuContext gpu;
  // None: texts fall back to their English originals.
  std::shared_ptr<const kgui::TextLookup> texts;
};

using ViewCtx = std::shared_ptr<klib::TinyLock<ViewCtxData>>;

inline ViewCtx make_view_ctx(ViewGpuContext gpu, std::shared_ptr<const kgui::TextLookup> texts = nullptr) {
  return std::make_shared<klib::TinyLock<ViewCtxData>>(ViewCtxData{std::move(gpu), std::move(texts)});
}

// The window's device, queue, UI target format and samples, scale and surface size; an empty device and queue
// for a context that only records (no GPU).
ViewGpuContext view_gpu_context(const kgui::UiContextData& ctx);

// The list's view context for the window whose context this is: its GPU as above and its text lookup.
ViewCtx view_ctx_of(const kgui::UiContextData& ctx);

}  // namespace knockrow::gui
