/*
 * Turns a tap into a new tile or ball in two stages. The settings are first copied into a request,
 * so the coroutine does not need the editor state while it works on the world. The task then finds
 * the spot, snaps it, tests it for overlap and inserts the item under one world lock, so nothing
 * can take the spot between test and insertion. Only after the renderer has been updated does it
 * lock the editor state to record the edit.
 */
#include "games/knockrow/gui/widgets/scene_layout_editor/place_item.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "games/knockrow/gui/widgets/scene_layout_editor/edit_apply.h"
#include "games/play_base/render_utils/camera.h"
#include "kgui/app_utils/toast.h"

namespace knockrow::gui {
namespace {

constexpr uint32_t kOccupiedText = 293;  // "Position already occupied"

struct Spot {
  float x = 0;
  float z = 0;
  float height = 0;
};

// On the height-layer plane, else (behind the camera or above it) on the ground at the plane's height.
std::optional<Spot> plane_spot(const PlacementRequest& r) {
  std::optional<glm::vec2> at = play_base::ray_hit_y_plane(r.ray.origin, r.ray.direction, r.plane_height);
  if (!at) at = play_base::ray_hit_y_plane(r.ray.origin, r.ray.direction, 0.0f);
  if (!at) return std::nullopt;
  // The hit is a 2D point on the horizontal plane, so its y is the world's z.
  return Spot{at->x, at->y, r.plane_height};
}

}  // namespace

PlacementRequest placement_request(const EditorState& st, GameHandles game, const Ray& ray) {
  const glm::vec3 size = st.scene.tile_size;
  return PlacementRequest{.use_plane = !st.auto_height,
                          .plane_height = size.y * static_cast<float>(st.height_layer),
                          .game = std::move(game),
                          .ray = ray,
                          .half_size = {size.x * 0.5f, size.y * 0.5f},
                          .half_thickness = size.z * 0.5f,
                          .cell = std::min(size.x, size.z),
                          .ball_radius = st.scene.ball_radius,
                          .direction = st.direction,
                          .snap = st.snap_grid,
                          .is_ball = st.edit_mode == EditMode::Ball};
}

// `cell` must not be zero. With a cell of 0.0125, 0.01875 is 1.5 cells, which rounds to 2 and
// gives 0.025.
float snap_to_cell(float v, float cell) { return std::round(v / cell) * cell; }

klib::Future<void> place_item_task(std::shared_ptr<EditorShared> shared, PlacementRequest r) {
  auto system = co_await r.game.world->lock();
  std::optional<Spot> spot;
  if (r.use_plane) {
    spot = plane_spot(r);
  } else {
    const LandingPoint p = system->world().landing_point(r.ray, r.half_size.y);
    spot = Spot{p.x, p.z, p.height};
  }
  if (!spot) co_return;
  if (r.snap) {
    spot->x = snap_to_cell(spot->x, r.cell);
    spot->z = snap_to_cell(spot->z, r.cell);
  }
  // A test shape 2 % smaller than the item, so that neighbours touching it do not count.
  TestShape shape;
  BodyPose pose;
  if (r.is_ball) {
    shape = BallShape{0.98f * r.ball_radius};
    // `height` is the item's base, while the pose is its centre, hence the added radius here and
    // half height below.
    pose.translation = {spot->x, spot->height + r.ball_radius, spot->z};
  } else {
    shape = CuboidShape{0.98f * glm::vec3(r.half_size.x, r.half_size.y, r.half_thickness)};
    pose.translation = {spot->x, spot->height + r.half_size.y, spot->z};
    pose.rotation = yaw_rotation(r.direction);
  }
  if (system->world().intersects(shape, pose, system->ground_collider())) {
    // The world is released before the toast, which does not need it.
    system.unlock();
    kgui::show_toast_text(shared->node, kgui::LcText{kOccupiedText, {}});
    co_return;
  }
  ItemState state;
  BodyKey key;
  if (r.is_ball) {
    const DominoBall ball{{spot->x, spot->z}, spot->height, r.ball_radius};
    key = system->add_ball(ball);
    state = ball;
  } else {
    const DominoTile tile{{spot->x, spot->z}, r.direction, spot->height};
    key = system->add_tile(tile);
    state = tile;
  }
  // Released before the wait below, so the world is not locked while the render updates are
  // applied.
  system.unlock();
  co_await r.game.edit->apply_updates(*r.game.render_queue);
  {
    // The inner scope drops the state lock before the render is scheduled.
    auto st = shared->state.lock();
    st->history.push(EditEntry{EditEntry::AddItem{state, key}});
    st->modified = true;
  }
  shared->node.schedule_render();
}

}  // namespace knockrow::gui
