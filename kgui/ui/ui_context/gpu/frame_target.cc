#include "kgui/ui/ui_context/gpu/frame_target.h"

#include "kgui/timer/ui_timer.h"

namespace kgui {

kgpu::Result<AcquiredFrame> SurfaceFrameTarget::acquire() {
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
