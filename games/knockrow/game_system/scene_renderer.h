#pragma once

// What the game asks of the 3-D renderer of its scene. The GPU renderer implements these; HeadlessRenderer
// (headless_renderer.h) stands in where there is no GPU.

#include <memory>

#include <glm/vec2.hpp>

#include "games/knockrow/game_system/frame_slot.h"
#include "games/knockrow/game_system/render_update.h"
#include "games/knockrow/types/scene_layout.h"
#include "klib/task/future.h"

namespace knockrow {

// The asynchronous side of the renderer, which tasks holding the game's handles use.
class RenderEditHandle {
 public:
  virtual ~RenderEditHandle() = default;
  // Takes the whole queue at once (leaving it empty), applies the records to the instances (Added and
  // Moved insert or replace an instance, Removed removes it) and uploads them.
  virtual klib::Future<void> apply_updates(RenderQueue& queue) = 0;
};

class SceneRenderer {
 public:
  virtual ~SceneRenderer() = default;
  // The view and projection for the camera.
  virtual void set_camera(const CameraSettings& camera) = 0;
  // A fading marker at a ground point (x, z); its animation asks for frames through `on_frame`.
  virtual void show_click_marker(glm::vec2 ground_point, std::shared_ptr<FrameSlot> on_frame) = 0;
  virtual std::shared_ptr<RenderEditHandle> edit_handle() = 0;
};

}  // namespace knockrow
