#pragma once

// The renderer of a game that runs without a GPU: it keeps the instance table the GPU renderer would
// draw (one model matrix per tile and ball), the camera and the click markers, for whoever looks.
//
//   auto renderer = std::make_shared<HeadlessRenderer>();
//   Game game(scene, renderer);
//   ... renderer->instances() after the game applied its updates.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "games/knockrow/game_system/scene_renderer.h"
#include "klib/sync/locks/tiny_lock.h"

namespace knockrow {

class HeadlessRenderer final : public SceneRenderer,
                               public RenderEditHandle,
                               public std::enable_shared_from_this<HeadlessRenderer> {
 public:
  struct Instance {
    ModelMatrix matrix{};
    std::size_t updates = 0;  // records applied to this instance
  };
  struct State {
    std::map<uint64_t, Instance> instances;  // by the item's user data (BodyKey::user_data)
    std::vector<RenderUpdate> applied;       // every record, in the order applied
    std::size_t apply_calls = 0;
    CameraSettings camera;
    std::vector<glm::vec2> markers;
  };

  void set_camera(const CameraSettings& camera) override;
  void show_click_marker(glm::vec2 ground_point, std::shared_ptr<FrameSlot> on_frame) override;
  std::shared_ptr<RenderEditHandle> edit_handle() override { return shared_from_this(); }
  klib::Future<void> apply_updates(RenderQueue& queue) override;

  // A copy of what the renderer holds now.
  State state();

 private:
  klib::TinyLock<State> state_;
};

}  // namespace knockrow
