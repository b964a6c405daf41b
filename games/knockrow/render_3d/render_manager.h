#pragma once

// The 3-D renderer of one scene: the ground, the domino tiles, the balls and the editing overlays (grid,
// curve lines, trigger markers, click and press markers) with two cascades of sun shadows and 4x
// multisampling, drawn into targets of its own. On screen the UI copies the resolved image into the
// window (copy_to_ui_pass); offscreen (thumbnails) the caller reads the resolve texture back.
//
//   auto rm = RenderManager::create(ctx, rect, scene, kgpu::TextureUsage::None);
//   rm->set_camera(camera);                       // any thread
//   rm->render(encoder);                          // records the frame; the caller submits
//   co_await RenderManagerEditHandle::apply_updates(rm->edit_handle(), updates);   // tasks move items
//
// Copies share one state behind a spin lock, which every operation below takes; frames and camera or
// overlay changes thus never interleave. Instance tables are not under it (edit_handle.h).

#include <memory>
#include <optional>
#include <span>
#include <utility>

#include <glm/vec2.hpp>

#include "games/knockrow/render_3d/edit_handle.h"
#include "games/knockrow/render_3d/render_types.h"
#include "games/knockrow/types/scene_layout.h"
#include "games/play_base/render_utils/camera.h"
#include "games/play_base/render_utils/main_targets.h"
#include "kgpu/kgpu.h"
#include "klib/sync/locks/tiny_lock.h"

namespace knockrow {

struct RenderManagerState;

// Pixels for a length in UI units: rounded half away from zero, negative as 0, at most u32's maximum.
uint32_t view_pixels(float units, float scale);

class RenderManager {
 public:
  // Builds targets for `rect` at the context's scale, the scene's tiles and balls as instances (keys
  // (1, i) and (2, i) in scene order), the meshes, buffers and pipelines. `extra_resolve_usage` is added
  // to the resolve texture (CopySrc to read thumbnails back). Fails only when the GPU does.
  // With `previous`, a render manager none of whose frames is still on the GPU and that nothing draws with
  // again, its targets and shadow maps are drawn into when they suit (the same device, target size and resolve
  // usage) instead of new ones: a new texture costs more than a frame on a software driver, which fills it with
  // zeros at first use and faults its memory in (the thumbnail queue draws one scene after another).
  static kgpu::Result<RenderManager> create(const ViewGpuContext& ctx, ViewRect rect, const SceneLayout& scene,
                                            kgpu::TextureUsage extra_resolve_usage,
                                            std::optional<RenderManager> previous = std::nullopt);

  // Records the frame: two depth-only cascade passes, then the multisampled main pass resolved into the
  // resolve texture. Takes over instance buffers the edit side has built since the last frame.
  void render(kgpu::CommandEncoder& encoder) const;
  // The same frame in pieces, each a short stretch of GPU work, for drawing that shares the queue with frames
  // a player waits for (thumbnails beside the window's frames): pieces 0 to frame_pieces() - 1, each submitted
  // and finished before the next is recorded, leave the image render() leaves, and the window's frames run
  // between them instead of behind the whole frame.
  uint32_t frame_pieces() const;
  void render_piece(kgpu::CommandEncoder& encoder, uint32_t piece) const;

  // The view and projection, the shadow cascades and the ground for a new camera.
  void set_camera(const CameraSettings& camera) const;
  // New targets when the view's size in pixels changed; otherwise only the copy geometry follows the
  // rectangle (or the UI's refresh request).
  void resize(ViewRect rect, const ViewGpuContext& ctx) const;

  // The pick ray through a point of the view (UI units).
  Ray screen_ray(glm::vec2 point) const;
  // The yaw and pitch that put the ground point (x, z) under the view point (UI units), for a camera at
  // `camera`'s position: none for an empty view or when the point lies behind the camera.
  std::optional<std::pair<float, float>> look_at(const CameraSettings& camera, glm::vec2 ground, glm::vec2 point) const;

  void set_grid(bool visible, float height) const;
  // Replaces all curve lines; lines of fewer than 2 points add nothing; at most 8,192 vertices are drawn.
  void set_curve_lines(std::span<const CurveLine> lines) const;
  // The aim line from a to b, replacing every curve line; none clears them all.
  void set_hover_line(std::optional<std::pair<glm::vec2, glm::vec2>> segment) const;
  // At most 256 triangles are drawn; the rest are dropped.
  void set_trigger_markers(std::span<const TriggerMarker> markers) const;
  // A fading ring at a ground point; at most 16 are shown, the oldest goes first. The fade asks for
  // frames through `request_frame` until the markers are gone.
  void add_click_marker(glm::vec2 ground, FrameRequest request_frame) const;
  void set_press_marker(glm::vec2 ground, FrameRequest request_frame) const;
  void reset_press_marker() const;

  std::shared_ptr<RenderManagerEditHandle> edit_handle() const;
  kgpu::Texture resolve_texture() const;
  play_base::TargetSize target_size() const;
  play_base::CameraMatrices camera_state() const;

 private:
  friend void copy_to_ui_pass(const RenderManager& render, kgpu::CommandEncoder& encoder,
                              const kgpu::TextureView& ui_target);
  explicit RenderManager(std::shared_ptr<klib::TinyLock<RenderManagerState>> v) : v_(std::move(v)) {}

  std::shared_ptr<klib::TinyLock<RenderManagerState>> v_;
};

// Records the 3-D frame, then its copy into the UI's colour target at the view's rectangle.
void copy_to_ui_pass(const RenderManager& render, kgpu::CommandEncoder& encoder, const kgpu::TextureView& ui_target);

}  // namespace knockrow
