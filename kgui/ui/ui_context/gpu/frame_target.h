#pragma once

// FrameTarget: where render_frame_to_gpu puts a finished frame: a window's surface in the program, an
// offscreen texture in tests (kgui/testing/offscreen_window.h).
//
//   SurfaceFrameTarget target(window_surface, [] { ... ask for another frame ... });
//   if (!render_frame_to_gpu(ctx, target)) ... nothing to do: a skipped frame already asked for a retry ...
//
// acquire() hands out the texture of the next frame; the frame presents it, or drops it, which discards it.
// `retry()` gives a callable that asks for another attempt at a skipped frame; the frame keeps a copy for the
// GPU's completion callback, so it must be safe to call from any thread, and after the target is gone.

#include <functional>

#include "kgpu/kgpu.h"
#include "kgui/ui/ui_context/gpu/window_surface.h"

namespace kgui {

struct AcquiredFrame {
  kgpu::Texture texture;
  // The target no longer matches its window exactly: the frame is dropped and the target rebuilt at the
  // window's size before the next acquisition.
  bool suboptimal = false;
  // Shows the frame. Dropping it uncalled discards the texture.
  std::move_only_function<void()> present;
};

class FrameTarget {
 public:
  virtual ~FrameTarget() = default;
  // Errors as kgpu's surfaces give them: SurfaceLost, Validation, SurfaceTimeout, SurfaceOutdated, ...
  virtual kgpu::Result<AcquiredFrame> acquire() = 0;
  virtual std::function<void()> retry() const = 0;
};

// A window's surface; a skipped frame is retried by `retry` (the frame pipeline's rule).
class SurfaceFrameTarget final : public FrameTarget {
 public:
  SurfaceFrameTarget(const WindowSurface& surface, std::function<void()> retry)
      : surface_(surface), retry_(std::move(retry)) {}

  kgpu::Result<AcquiredFrame> acquire() override;
  std::function<void()> retry() const override;

 private:
  const WindowSurface& surface_;
  std::function<void()> retry_;
};

}  // namespace kgui
