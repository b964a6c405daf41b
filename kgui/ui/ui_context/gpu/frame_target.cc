#include "kgui/ui/ui_context/gpu/frame_target.h"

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
  return AcquiredFrame{std::move(texture), suboptimal, [frame = std::move(*acquired)]() mutable { frame.present(); }};
}

std::function<void()> SurfaceFrameTarget::retry() const { return retry_; }

}  // namespace kgui
