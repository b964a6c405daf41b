/*
 * Keeps everything it is told in one locked State, so state() copies a consistent snapshot.
 */
#include "games/knockrow/game_system/headless_renderer.h"

#include <utility>

namespace knockrow {

void HeadlessRenderer::set_camera(const CameraSettings& camera) { state_.lock()->camera = camera; }

void HeadlessRenderer::show_click_marker(glm::vec2 ground_point, std::shared_ptr<FrameSlot>) {
  state_.lock()->markers.push_back(ground_point);
}

klib::Future<void> HeadlessRenderer::apply_updates(RenderQueue& queue) {
  // Taken before state_ is locked, so the two locks are not held together.
  std::vector<RenderUpdate> records = queue.take();
  auto state = state_.lock();
  ++state->apply_calls;
  for (const RenderUpdate& r : records) {
    if (r.op == RenderOp::Removed) {
      state->instances.erase(r.key().user_data());
    } else {
      // Creates a missing instance, so a Moved record for an unknown key inserts it; after a
      // removal, updates counts from 1 again.
      Instance& instance = state->instances[r.key().user_data()];
      instance.matrix = r.matrix;
      ++instance.updates;
    }
    state->applied.push_back(r);
  }
  co_return;
}

HeadlessRenderer::State HeadlessRenderer::state() { return *state_.lock(); }

}  // namespace knockrow
