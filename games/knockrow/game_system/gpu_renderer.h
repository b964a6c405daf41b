#pragma once

// The game's renderer on the GPU: a RenderManager behind the SceneRenderer interface.
//
//   auto rm = RenderManager::create(ctx, rect, scene, kgpu::TextureUsage::None);
//   Game game(scene, std::make_shared<GpuRenderer>(std::move(*rm)));

#include <memory>

#include "games/knockrow/game_system/scene_renderer.h"
#include "games/knockrow/render_3d/render_manager.h"

namespace knockrow {

class GpuRenderer final : public SceneRenderer,
                          public RenderEditHandle,
                          public std::enable_shared_from_this<GpuRenderer> {
 public:
  explicit GpuRenderer(RenderManager render) : render_(std::move(render)) {}

  const RenderManager& render_manager() const { return render_; }

  void set_camera(const CameraSettings& camera) override { render_.set_camera(camera); }
  void show_click_marker(glm::vec2 ground_point, std::shared_ptr<FrameSlot> on_frame) override;
  std::shared_ptr<RenderEditHandle> edit_handle() override { return shared_from_this(); }
  klib::Future<void> apply_updates(RenderQueue& queue) override;

 private:
  RenderManager render_;
};

}  // namespace knockrow
