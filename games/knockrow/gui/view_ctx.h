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

#include <memory>
#include <string>

#include "games/knockrow/render_3d/render_types.h"
#include "kgui/localization/localization.h"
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

}  // namespace knockrow::gui
