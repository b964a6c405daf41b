/*
 * Starts the play loop and passes camera and speed changes on to the renderer, the sound and the
 * loop. The loop and the marker tasks carry shared pointers instead of the game, so they stay
 * valid when it goes. The marker tasks hold the world's lock just for the ray cast and draw after
 * releasing it.
 */
#include "games/knockrow/game_system/game.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "games/play_base/render_utils/camera.h"
#include "klib/task/task.h"

namespace knockrow {

// `world_` is built from `scene_` and `render_queue_`, so both must stay declared before it.
Game::Game(SceneLayout scene, std::shared_ptr<SceneRenderer> render, GameOptions options)
    : scene_(std::move(scene)),
      world_(std::make_shared<SharedGameSystem>(std::in_place, GameWorld(scene_), render_queue_)),
      render_(std::move(render)),
      clock_(options.clock ? std::move(options.clock) : system_play_clock()),
      open_audio_(options.open_audio ? std::move(options.open_audio) : AudioOpener(&open_audio_output)) {}

void Game::play() {
  if (stepping_) return;
  auto [signal, listener] = StopSignal::create();
  stepping_.emplace(std::move(signal));
  // Filled before the opener runs and kept when it fails, which is why the output is tried once.
  if (!playback_) {
    playback_.emplace(sound_->mixer());
    (void)open_audio_(*playback_);  // without an output the game plays silently
  }
  klib::AppRuntime::spawn(
      physics_loop_task(PlayLoop{std::move(listener), time_speed_, sound_, shared_handles(), clock_}));
}

GameHandles Game::shared_handles() const {
  return GameHandles{world_, render_queue_, render_->edit_handle(), on_frame_};
}

void Game::request_frame() const {
  // A cheap look that saves a job; if the callback is cleared meanwhile, `call()` checks again
  // under the lock.
  if (!on_frame_->has_callback()) return;
  klib::AppRuntime::spawn_blocking([slot = on_frame_] { slot->call(); });
}

void Game::set_camera(const CameraSettings& camera) {
  render_->set_camera(camera);
  {
    auto listener = sound_->listener()->lock();
    // The camera's right-hand direction as (x, z), the same one `move_relative` uses for `side`:
    // yaw 0 gives (1, 0).
    listener->lateral_axis = glm::vec2(std::cos(camera.yaw), std::sin(camera.yaw));
    listener->position = camera.pos;
    listener->velocity = glm::vec3(0.0f);
  }
  request_frame();
}

void Game::set_time_speed(float speed) { *time_speed_->lock() = speed; }

klib::Future<void> show_click_marker_task(std::shared_ptr<SharedGameSystem> world, std::shared_ptr<FrameSlot> on_frame,
                                          std::shared_ptr<SceneRenderer> render, Ray ray) {
  std::optional<glm::vec2> point;
  {
    auto system = co_await world->lock();
    if (auto hit = system->world().cast_ray(ray, is_item_collider)) {
      // The marker goes to the item's own position, not to the point hit. If the item has no
      // state, `point` stays empty and the ground is tried next.
      if (auto item = system->world().item_state(BodyKey{hit->kind, hit->id})) {
        point = std::visit([](const auto& it) { return it.pos_xz; }, *item);
      }
    }
  }
  if (!point) point = play_base::ray_hit_y_plane(ray.origin, ray.direction, 0.0f);
  if (!point) co_return;
  render->show_click_marker(*point, on_frame);
  on_frame->call();
}

klib::Future<void> show_ground_marker_task(std::shared_ptr<SharedGameSystem> world, std::shared_ptr<FrameSlot> on_frame,
                                           std::shared_ptr<SceneRenderer> render, Ray ray) {
  bool hit_item = false;
  {
    auto system = co_await world->lock();
    hit_item = system->world().cast_ray(ray, is_item_collider).has_value();
  }
  if (hit_item) co_return;
  const std::optional<glm::vec2> point = play_base::ray_hit_y_plane(ray.origin, ray.direction, 0.0f);
  if (!point) co_return;
  render->show_click_marker(*point, on_frame);
  on_frame->call();
}

// At yaw 0 forward is -z and right is +x; at a quarter turn forward is +x.
float move_relative(CameraSettings& camera, float forward, float side) {
  camera.pos.x += forward * std::sin(camera.yaw) + side * std::cos(camera.yaw);
  camera.pos.z += -forward * std::cos(camera.yaw) + side * std::sin(camera.yaw);
  camera.pos.y = std::max(camera.pos.y, 0.0f);
  return camera.pos.y;
}

}  // namespace knockrow
