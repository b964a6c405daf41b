/*
 * Hands click markers and queued body records on to the RenderManager.
 */
#include "games/knockrow/game_system/gpu_renderer.h"

namespace knockrow {

void GpuRenderer::show_click_marker(glm::vec2 ground_point, std::shared_ptr<FrameSlot> on_frame) {
  render_.add_click_marker(ground_point, [on_frame = std::move(on_frame)] { on_frame->call(); });
}

klib::Future<void> GpuRenderer::apply_updates(RenderQueue& queue) {
  // Not a coroutine: the queue is emptied at the call itself, before the returned future is
  // awaited.
  return RenderManagerEditHandle::apply_updates(render_.edit_handle(), item_updates(queue.take()));
}

}  // namespace knockrow
