// The render manager's operations between frames: camera, view size, picking, overlays and markers.

#include <algorithm>
#include <cmath>

#include "games/knockrow/render_3d/overlays.h"
#include "games/knockrow/render_3d/render_manager.h"
#include "games/knockrow/render_3d/render_manager_state.h"
#include "games/knockrow/render_3d/scene_geometry.h"
#include "klib/macros/logger.h"

namespace knockrow {

namespace {

constexpr float kMaxPitch = 1.5207964f;  // pi/2 - 0.05
// With steps of at most 0.2 rad, eight rounds can turn the first guess by up to 1.6 rad on each
// axis.
constexpr int kLookAtIterations = 8;
// In fractions of the view: 0.1 units on a view 1000 units wide.
constexpr float kLookAtTolerance = 1e-4f;
// The turn, in radians, over which the slopes are measured.
constexpr float kLookAtDelta = 0.001f;
constexpr float kLookAtMaxStep = 0.2f;

// The span points into `value`, so a temporary passed here lasts only until the end of the full
// call expression.
template <class T>
std::span<const std::byte> view_bytes_of(const T& value) {
  return std::as_bytes(std::span(&value, 1));
}

}  // namespace

// Works out the matrices and the ground before taking the lock, then stores the pose and uploads
// everything that depends on it under one lock.
void RenderManager::set_camera(const CameraSettings& camera) const {
  play_base::TargetSize size = target_size();
  const play_base::CameraMatrices m = play_base::camera_matrices(eye_position(camera), camera.yaw, camera.pitch,
                                                                 float(size.width) / float(size.height));
  const ExtendedUniform env = extended_uniform(m);
  const Cascades cascades = shadow_cascades(m);
  const auto ground = ground_mesh(camera.pos.x, camera.pos.z);

  auto s = v_->lock();
  s->camera_state = m;
  // The pose as given, not the raised eye point, so that resize can pass it back in unchanged.
  s->camera = camera;
  write_buffer_logged(s->queue, s->env_buffer, 0, view_bytes_of(env));
  write_buffer_logged(s->queue, s->shadow_buffers[kFine], 0, view_bytes_of(cascades.fine));
  write_buffer_logged(s->queue, s->shadow_buffers[kCoarse], 0, view_bytes_of(cascades.coarse));
  // Overwrites only the ground's range of the static buffer. The mesh moves with the camera: at
  // (3, -2) its inner quad spans x from -7 to 13 and z from -12 to 8.
  write_buffer_logged(s->queue, s->static_vertex_buffer, s->mesh_ranges.ground_first * sizeof(play_base::MeshVertex),
                      std::as_bytes(std::span(ground)));
  // Built after the new camera is stored, because grid_instance works from the state. A hidden
  // grid is skipped, as set_grid writes it when it is shown.
  if (s->grid_visible) write_buffer_logged(s->queue, s->grid_buffer, 0, view_bytes_of(grid_instance(*s)));
}

// With an unchanged pixel size only the placement is updated. Otherwise new targets are made and
// swapped in; on failure the old targets and size stay, so the next call with that size tries
// again.
void RenderManager::resize(ViewRect rect, const ViewGpuContext& ctx) const {
  const play_base::TargetSize size = play_base::clamp_target_size(ctx.device, view_pixels(rect.width(), ctx.scale),
                                                                  view_pixels(rect.height(), ctx.scale));
  CameraSettings camera;
  {
    auto s = v_->lock();
    if (size == s->target_size) {
      if (rect != s->copy_to_ui.rect() || ctx.refresh) s->copy_to_ui.set_rect(rect, ctx);
      return;
    }
    auto targets = play_base::create_main_targets(s->device, kSceneColorFormat, kSceneSampleCount, size.width,
                                                  size.height, s->targets.resolve.usage());
    if (!targets) {
      KLOG_ERROR("knockrow::render_3d", "view targets not resized: {}", targets.error().message);
      return;
    }
    // Must succeed before the new targets are moved into the state, so that the state and the copy
    // keep using the same texture.
    if (auto r = s->copy_to_ui.set_rect_and_texture(rect, ctx, targets->resolve); !r) {
      KLOG_ERROR("knockrow::render_3d", "view targets not resized: {}", r.error().message);
      return;
    }
    s->targets = std::move(*targets);
    s->target_size = size;
    camera = s->camera;
  }
  // Called after the lock's scope has ended, since set_camera takes the same lock.
  set_camera(camera);  // the new aspect
}

// Maps the point to -1..1 with y up: in a view with left 100 and width 400, x = 200 gives u =
// -0.5. Width and height are divisors and must not be zero. The direction is not normalised.
Ray RenderManager::screen_ray(glm::vec2 point) const {
  auto s = v_->lock();
  const ViewRect r = s->copy_to_ui.rect();
  const play_base::CameraMatrices& m = s->camera_state;
  const float u = 2.0f * (point.x - r.left) / r.width() - 1.0f;
  const float v = 1.0f - 2.0f * (point.y - r.top) / r.height();
  // All depths under one screen point lie on one line through the eye, so the depth used here
  // moves the origin but not the line.
  const glm::vec4 p = m.inv_view_proj * glm::vec4(u, v, m.near, 1.0f);
  const glm::vec3 origin = glm::vec3(p) / p.w;
  return {origin, origin - m.position};
}

// Finds the yaw and pitch that show a ground point at a screen point, by Newton steps with
// measured slopes. Gives nothing for an empty view or when the first guess has the point behind
// the camera; if a later step fails, the latest angles are returned, which may be approximate.
std::optional<std::pair<float, float>> RenderManager::look_at(const CameraSettings& camera, glm::vec2 ground,
                                                              glm::vec2 point) const {
  const ViewRect r = v_->lock()->copy_to_ui.rect();
  // Written as a negation so that NaN sizes are rejected too.
  if (!(r.width() > 0.0f && r.height() > 0.0f)) return std::nullopt;
  const float w = std::trunc(r.width());
  const float h = std::trunc(r.height());
  // A view narrower or lower than one unit has no whole-number aspect.
  if (w < 1.0f || h < 1.0f) return std::nullopt;
  const float aspect = w / h;
  const glm::vec2 target((point.x - r.left) / r.width(), (point.y - r.top) / r.height());

  const glm::vec4 g(ground.x, 0.0f, ground.y, 1.0f);
  auto project = [&](float yaw, float pitch) -> std::optional<glm::vec2> {
    // Uses the same raised eye as set_camera, so the angles fit the view that is drawn.
    const glm::vec4 clip = play_base::camera_matrices(eye_position(camera), yaw, pitch, aspect).view_proj * g;
    if (clip.w <= 1e-6f) return std::nullopt;  // behind the camera
    return glm::vec2(0.5f + 0.5f * clip.x / clip.w, 0.5f - 0.5f * clip.y / clip.w);
  };

  const float dx = ground.x - camera.pos.x;
  const float dz = ground.y - camera.pos.z;
  // Keeps the distance at 0.001 or more, so that a point right below the camera does not divide by
  // zero.
  const float d = std::sqrt(std::max(dx * dx + dz * dz, 1e-6f));
  // The first guess aims straight at the point: yaw 0 faces -z, and positive pitch looks down, so
  // height 2 at distance 2 gives about 0.785.
  float yaw = std::atan2(dx, -dz);
  float pitch = std::clamp(std::atan(camera.pos.y / d), -kMaxPitch, kMaxPitch);
  std::optional<glm::vec2> q = project(yaw, pitch);
  if (!q) return std::nullopt;
  for (int i = 0; i < kLookAtIterations; ++i) {
    const glm::vec2 e = target - *q;
    if (std::abs(e.x) < kLookAtTolerance && std::abs(e.y) < kLookAtTolerance) break;
    const std::optional<glm::vec2> q_yaw = project(yaw + kLookAtDelta, pitch);
    const std::optional<glm::vec2> q_pitch = project(yaw, pitch + kLookAtDelta);
    if (!q_yaw || !q_pitch) break;
    const glm::vec2 j_yaw = (*q_yaw - *q) / kLookAtDelta;
    const glm::vec2 j_pitch = (*q_pitch - *q) / kLookAtDelta;
    const float det = j_yaw.x * j_pitch.y - j_pitch.x * j_yaw.y;
    // Both turns move the point along nearly the same line here, so the two equations have no
    // usable solution.
    if (std::abs(det) < 1e-9f) break;
    // Cramer's rule for the yaw and pitch changes that together cancel the error e.
    const float d_yaw = (e.x * j_pitch.y - j_pitch.x * e.y) / det;
    const float d_pitch = (j_yaw.x * e.y - e.x * j_yaw.y) / det;
    // The slopes hold only near the current angles, so long steps are cut. Yaw is not wrapped and
    // may leave -pi..pi.
    yaw += std::clamp(d_yaw, -kLookAtMaxStep, kLookAtMaxStep);
    pitch = std::clamp(pitch + std::clamp(d_pitch, -kLookAtMaxStep, kLookAtMaxStep), -kMaxPitch, kMaxPitch);
    q = project(yaw, pitch);
    if (!q) break;
  }
  return std::pair(yaw, pitch);
}

void RenderManager::set_grid(bool visible, float height) const {
  auto s = v_->lock();
  s->grid_visible = visible;
  s->grid_height = height;
  if (visible) write_buffer_logged(s->queue, s->grid_buffer, 0, view_bytes_of(grid_instance(*s)));
}

// Replaces all lines. An empty list uploads nothing, and the zero count makes the old buffer
// contents irrelevant.
void RenderManager::set_curve_lines(std::span<const CurveLine> lines) const {
  CurveLineMesh mesh = curve_line_mesh(lines);
  auto s = v_->lock();
  if (!mesh.vertices.empty()) {
    write_buffer_logged(s->queue, s->curve_line_buffer, 0, std::as_bytes(std::span(mesh.vertices)));
  }
  s->curve_line_count = uint32_t(mesh.vertices.size());
  s->curve_line_ranges = std::move(mesh.ranges);
}

// Shares the buffer of the curve lines, so setting or clearing the aim line also removes lines set
// before.
void RenderManager::set_hover_line(std::optional<std::pair<glm::vec2, glm::vec2>> segment) const {
  if (!segment) {
    set_curve_lines({});
    return;
  }
  const CurveLine aim{{segment->first, segment->second}, {0.1f, 0.35f, 1.0f, 1.0f}, 2.0f};
  set_curve_lines(std::span(&aim, 1));
}

void RenderManager::set_trigger_markers(std::span<const TriggerMarker> markers) const {
  const std::vector<TriggerVertex> vertices = trigger_vertices(markers);
  auto s = v_->lock();
  if (!vertices.empty()) write_buffer_logged(s->queue, s->trigger_buffer, 0, std::as_bytes(std::span(vertices)));
  s->trigger_count = uint32_t(vertices.size());
}

void RenderManager::add_click_marker(glm::vec2 ground, FrameRequest request_frame) const {
  // Copies the shared handle and releases the state lock at the end of this statement, before the
  // markers are changed.
  SharedMarkers markers = v_->lock()->markers;
  knockrow::add_click_marker(markers, ground, MarkerClock::now(), std::move(request_frame));
}

void RenderManager::set_press_marker(glm::vec2 ground, FrameRequest request_frame) const {
  SharedMarkers markers = v_->lock()->markers;
  knockrow::set_press_marker(markers, ground, MarkerClock::now(), std::move(request_frame));
}

void RenderManager::reset_press_marker() const {
  auto s = v_->lock();
  // Takes the marker lock inside the state lock, so code holding the marker lock must not wait for
  // the state lock.
  s->markers->lock()->press.reset();
}

}  // namespace knockrow
