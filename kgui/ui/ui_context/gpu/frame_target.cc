#include "kgui/ui/ui_context/gpu/frame_target.h"

#include "kgui/timer/ui_timer.h"

namespace kgui {

kgpu::Result<AcquiredFrame> SurfaceFrameTarget::acquire() {
  // A window that is closing has let its surface go while a redraw may still be on its way.
  if (!surface_.surface) {
    return std::unexpected(kgpu::Error{kgpu::ErrorKind::SurfaceLost, "the window's surface was released"});
  }
  auto acquired = surface_.surface.get_current_texture();
  if (!acquired) return std::unexpected(std::move(acquired.error()));
  kgpu::Texture texture = acquired->texture();
  const bool suboptimal = acquired->suboptimal();
  return AcquiredFrame{std::move(texture), suboptimal,
                       [frame = std::move(*acquired)]() mutable { frame.present(); }};
}

std::function<void()> SurfaceFrameTarget::retry() const {
  // The timer keeps one pending delayed frame per window, so repeated skips do not pile up.
  return [root = root_] { schedule_delayed_frame(root, 0); };
}

}  // namespace kgui
