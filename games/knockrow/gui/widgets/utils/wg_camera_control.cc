/*
 * Turns pointer, touch, scroll and key input into changes of a host's camera pose, either at once
 * or through two ticking tasks. The event, touch and key handlers decode input and call the pose
 * functions, which read the host's pose, change a copy and hand it back. Manual changes first
 * clear the glide's start, so steps still queued do nothing. Flying and gliding share a
 * lock-guarded cell between the host and a coroutine; its running flag is tested and set under
 * that lock, which decides whether a new task must be spawned.
 */
#include "games/knockrow/gui/widgets/utils/wg_camera_control.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "games/knockrow/physics/body_key.h"
#include "games/play_base/render_utils/camera.h"
#include "kgui/app_event/recognized_gesture.h"
#include "klib/macros/logger.h"
#include "klib/task/task.h"

namespace knockrow::gui {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTick = std::chrono::milliseconds(16);
// A pointer travel of 960 pixels turns the camera by pi, so 96 pixels give pi/10.
constexpr float kRadiansPerPixel = std::numbers::pi_v<float> / 960.0f;
// About 0.05 rad short of pi/2; the angles that keep a dragged ground point under the pointer are
// held within this limit either way.
constexpr float kPitchLimit = 1.5207964f;
// A press with any of these held is a shortcut, not a move.
constexpr uint32_t kShortcutBits = kgui::kModSuper | kgui::kModAlt | kgui::kModControl;

// The bit values must match those camera_move_by_keys reads: 1 and 2 are forward and back, 4 and 8
// left and right, 16 and 32 down and up. A letter and its arrow share a bit, so holding both moves
// no faster than one; 0 means not a move key.
uint32_t move_bit(kgui::KeyCode code) {
  using K = kgui::KeyCode;
  switch (code) {
    case K::KeyW:
    case K::ArrowUp: return 1;
    case K::KeyS:
    case K::ArrowDown: return 2;
    case K::KeyA:
    case K::ArrowLeft: return 4;
    case K::KeyD:
    case K::ArrowRight: return 8;
    case K::KeyQ: return 16;
    case K::KeyE: return 32;
    default: return 0;
  }
}

// Manual changes stop a glide where it is; the glide task sees it at its next tick and ends.
void stop_glide(CameraHost& host) { host.camera_state().glide->lock()->start.reset(); }

void set_rotation(CameraHost& host, float yaw, float pitch) {
  stop_glide(host);
  CameraSettings pose = host.camera_pose();
  pose.yaw = yaw;
  pose.pitch = pitch;
  host.set_camera_pose(pose, true);
}

// Returns false without changing the pose when there is no renderer or no angles can be found;
// camera_drag_view_to then falls back to turning by pixels.
bool turn_to_anchor(CameraHost& host, glm::vec2 anchor, glm::vec2 p) {
  const RenderManager* render = host.camera_render();
  if (render == nullptr) return false;
  const auto angles = render->look_at(host.camera_pose(), anchor, p);
  if (!angles) return false;
  set_rotation(host, angles->first, std::clamp(angles->second, -kPitchLimit, kPitchLimit));
  return true;
}

float seconds_between(Clock::time_point from, Clock::time_point to) {
  if (to < from) return 0.0f;
  return std::chrono::duration<float>(to - from).count();
}

// The task owns its cell and post function by value, because it lives across sleeps and must not
// hold a reference to the host.
klib::Future<void> camera_fly_task(std::shared_ptr<CameraFlyCell> fly, CameraHostPost post) {
  Clock::time_point previous = Clock::now();
  for (;;) {
    co_await klib::sleep(kTick);
    const Clock::time_point now = Clock::now();
    // The cap keeps a late tick from causing a jump: after a 300 ms stall the camera moves as if
    // only 50 ms had passed.
    const float dt = std::min(seconds_between(previous, now), 0.05f);
    previous = now;
    uint32_t keys = 0;
    {
      auto st = fly->lock();
      keys = st->keys;
      if (keys == 0) {
        // Clearing running under the same lock that saw no keys leaves no gap: a press before it
        // is seen here, and a press after it finds running false and spawns a new task.
        st->running = false;
        co_return;
      }
    }
    post([keys, dt](CameraHost& host) { camera_move_by_keys(host, keys, dt); });
  }
}

klib::Future<void> camera_glide_task(std::shared_ptr<CameraGlideCell> glide, CameraHostPost post) {
  for (;;) {
    co_await klib::sleep(kTick);
    float t = 0;
    {
      auto st = glide->lock();
      if (!st->start) {
        st->running = false;
        co_return;
      }
      t = seconds_between(*st->start, Clock::now());
      // The last tick gives up running but leaves start set, since the step posted below with t =
      // 1 still needs it and clears it itself.
      if (t >= 1.0f) st->running = false;
    }
    post([t](CameraHost& host) { camera_glide_step(host, std::min(t, 1.0f)); });
    if (t >= 1.0f) co_return;
  }
}

void ensure_fly_task(CameraHost& host) {
  const std::shared_ptr<CameraFlyCell>& fly = host.camera_state().fly;
  // The lock lasts only for this condition, so of several callers just one sees false and spawns.
  if (std::exchange(fly->lock()->running, true)) return;
  klib::AppRuntime::spawn(camera_fly_task(fly, host.camera_post()));
}

klib::Future<void> camera_locate_task(std::shared_ptr<SharedGameSystem> world, Ray ray, glm::vec2 ground,
                                      CameraHostPost post) {
  {
    auto system = co_await world->lock();
    // An item in the ray's path cancels the move: no marker is added and no glide starts.
    if (system->world().cast_ray(ray, is_item_collider)) co_return;
  }
  post([ground](CameraHost& host) {
    // Game and renderer are looked up again because this runs later, after the wait for the world,
    // when the host may no longer have them.
    if (const Game* game = host.camera_game()) {
      if (const RenderManager* render = host.camera_render()) {
        std::shared_ptr<FrameSlot> on_frame = game->on_frame();
        render->add_click_marker(ground, [on_frame] { on_frame->call(); });
      }
      game->request_frame();
    }
    camera_glide_to(host, ground);
  });
}

}  // namespace

// Shifts by pi, takes the remainder and shifts back: 3pi/2 becomes 5pi/2, then pi/2, then -pi/2. A
// tiny negative remainder plus 2pi can round to 2pi itself, hence the second correction. A
// remainder of exactly 0 is an odd multiple of pi and takes the sign of x, so pi stays pi and -pi
// stays -pi.
float wrap_angle(float x) {
  constexpr float pi = std::numbers::pi_v<float>;
  constexpr float two_pi = 2.0f * pi;
  float r = std::fmod(x + pi, two_pi);
  if (r < 0) r += two_pi;
  if (r >= two_pi) r -= two_pi;
  if (r == 0.0f) return std::copysign(pi, x);
  return r - pi;
}

// The returned vector holds world x and z, with z in its y member, for the plane y = 0.
std::optional<glm::vec2> ground_point_at(const RenderManager& render, glm::vec2 p) {
  const Ray ray = render.screen_ray(p);
  return play_base::ray_hit_y_plane(ray.origin, ray.direction, 0.0f);
}

void camera_rotate_by_pixels(CameraHost& host, float dx, float dy) {
  const CameraSettings pose = host.camera_pose();
  set_rotation(host, wrap_angle(pose.yaw - dx * kRadiansPerPixel), wrap_angle(pose.pitch - dy * kRadiansPerPixel));
}

void camera_raise(CameraHost& host, float d) {
  stop_glide(host);
  CameraSettings pose = host.camera_pose();
  pose.pos.y = std::max(0.0f, pose.pos.y + d);
  host.set_camera_pose(pose, true);
}

void camera_pinch_zoom(CameraHost& host, float d) { camera_raise(host, -d / 500.0f); }

void camera_set_pose(CameraHost& host, const CameraSettings& pose) {
  stop_glide(host);
  host.set_camera_pose(pose, true);
}

void camera_reset_view(CameraHost& host) { camera_set_pose(host, CameraSettings{}); }

void camera_top_view(CameraHost& host) {
  CameraSettings pose = host.camera_pose();
  // This lies above kPitchLimit, so a later drag by a ground point brings the pitch back to at
  // most that limit.
  pose.pitch = 1.5507964f;
  camera_set_pose(host, pose);
}

// Opposite keys cancel and the direction is scaled to length 1 at most: forward plus right gives
// 0.707 each. The floor of 1 under the root also avoids dividing by zero when everything cancels.
// Speed grows with height between 0.15 and 4, so the camera still moves when it is on the ground;
// at height 2.5, setting 2 and dt 0.016 a step is 0.08.
void camera_move_by_keys(CameraHost& host, uint32_t keys, float dt) {
  auto bit = [keys](uint32_t b) { return (keys & b) != 0 ? 1.0f : 0.0f; };
  float f = bit(1) - bit(2), r = bit(8) - bit(4), v = bit(32) - bit(16);
  const float n = std::sqrt(std::max(1.0f, f * f + r * r + v * v));
  f /= n;
  r /= n;
  v /= n;
  stop_glide(host);
  CameraSettings pose = host.camera_pose();
  const float speed = dt * std::clamp(pose.pos.y, 0.15f, 4.0f) * host.camera_settings().key_move_speed;
  if (v != 0) pose.pos.y = std::max(0.0f, pose.pos.y + v * speed);
  if (f != 0 || r != 0) move_relative(pose, f * speed, r * speed);
  host.set_camera_pose(pose, true);
}

void camera_begin_drag_view(CameraHost& host, glm::vec2 p) {
  const RenderManager* render = host.camera_render();
  host.camera_state().drag_view = DragViewState{p, render != nullptr ? ground_point_at(*render, p) : std::nullopt};
}

void camera_drag_view_to(CameraHost& host, glm::vec2 p) {
  std::optional<DragViewState>& drag = host.camera_state().drag_view;
  if (!drag) {
    camera_begin_drag_view(host, p);
    return;
  }
  // An unmoved pointer changes nothing, so a drag end at the last position neither stops a glide
  // nor counts as a manual change.
  if (p == drag->last) return;
  const glm::vec2 last = drag->last;
  const std::optional<glm::vec2> anchor = drag->anchor;
  drag->last = p;
  // The anchor stays the one grabbed at the start for the whole drag; only the pixel fallback
  // works from the previous point.
  if (!anchor || !turn_to_anchor(host, *anchor, p)) camera_rotate_by_pixels(host, p.x - last.x, p.y - last.y);
}

void camera_glide_to(CameraHost& host, glm::vec2 q) {
  const CameraSettings pose = host.camera_pose();
  glm::vec2 target = q;
  const float tan_pitch = std::tan(pose.pitch);
  // With the point to be centred, the camera stops short of it by height / tan(pitch), the ground
  // distance to the middle of the view: at height 2 and pitch pi/4 that is 2, and at yaw 0 the
  // target is q.y + 2. For a nearly level or upward view that distance would be huge or negative,
  // so the camera goes to the point itself.
  if (host.camera_settings().double_tap_locate == DoubleTapLocate::CenterInView && tan_pitch >= 0.03f) {
    const float d = pose.pos.y / tan_pitch;
    target = {q.x - std::sin(pose.yaw) * d, q.y + std::cos(pose.yaw) * d};
  }
  const std::shared_ptr<CameraGlideCell>& glide = host.camera_state().glide;
  bool spawn = false;
  {
    auto st = glide->lock();
    st->start = Clock::now();
    st->from = pose.pos;
    st->to = {target.x, pose.pos.y, target.y};
    // A task already running picks up the new start and end points at its next tick, so no second
    // one is spawned.
    spawn = !std::exchange(st->running, true);
  }
  if (spawn) klib::AppRuntime::spawn(camera_glide_task(glide, host.camera_post()));
}

void camera_glide_step(CameraHost& host, float t) {
  glm::vec3 from, to;
  {
    auto st = host.camera_state().glide->lock();
    // A step posted before the glide was stopped arrives here and must leave the pose alone.
    if (!st->start) return;
    from = st->from;
    to = st->to;
    if (t >= 1.0f) st->start.reset();
  }
  // Eases in and out: t = 0.25 gives 0.156, 0.5 gives 0.5 and 1 gives exactly 1. Only the position
  // is replaced, so the view angles stay.
  const float e = (3.0f - 2.0f * t) * t * t;
  CameraSettings pose = host.camera_pose();
  pose.pos = from + (to - from) * e;
  host.set_camera_pose(pose, false);
}

void camera_locate_at(CameraHost& host, glm::vec2 p) {
  const Game* game = host.camera_game();
  const RenderManager* render = host.camera_render();
  if (game == nullptr || render == nullptr) return;
  // The ray is taken now, so the wait for the world in the task does not change which point was
  // tapped.
  const Ray ray = render->screen_ray(p);
  const std::optional<glm::vec2> ground = play_base::ray_hit_y_plane(ray.origin, ray.direction, 0.0f);
  if (!ground) return;
  klib::AppRuntime::spawn(camera_locate_task(game->world(), ray, *ground, host.camera_post()));
}

bool gesture_focuses_view(const kgui::RecognizedGesture& g) {
  namespace k = kgui::gesture;
  return std::holds_alternative<k::RawTap>(g.ty) || std::holds_alternative<k::RawDragStart>(g.ty) ||
         std::holds_alternative<k::Tap>(g.ty) || std::holds_alternative<k::DoubleTap>(g.ty) ||
         std::holds_alternative<k::LongTap>(g.ty);
}

bool camera_control_on_event(CameraHost& host, const kgui::BoxedWidgetEvent& event, uint32_t modifiers) {
  const kgui::WidgetEventItem::Variant& item = event.item.v;
  if (const auto* scroll_kind = std::get_if<kgui::EventKind<kgui::WidgetEventKind::Scroll, kgui::Offset>>(&item)) {
    const kgui::Offset* scroll = &scroll_kind->value;
    if ((modifiers & kgui::kModShift) != 0) {
      camera_raise(host, scroll->y / 500.0f);
    } else {
      camera_rotate_by_pixels(host, scroll->x, scroll->y);
    }
    return false;
  }
  const auto* gesture_kind = std::get_if<kgui::EventKind<kgui::WidgetEventKind::Gesture, kgui::GestureEvent>>(&item);
  if (gesture_kind == nullptr || !gesture_kind->value.gesture) return false;
  const kgui::GestureEvent* ge = &gesture_kind->value;
  namespace g = kgui::gesture;
  const kgui::GestureKind& kind = ge->gesture->ty;
  auto point = [](kgui::PointF p) { return glm::vec2(p.x, p.y); };
  if (const auto* d = std::get_if<g::RawDragStart>(&kind)) {
    camera_begin_drag_view(host, point(kgui::drag_first_point(*d, *ge->gesture)));
    return true;
  }
  if (const auto* d = std::get_if<g::RawDrag>(&kind)) {
    // Only the newest sample counts; an empty batch is still reported as handled.
    if (!d->samples.empty()) camera_drag_view_to(host, point(d->samples.back().position));
    return true;
  }
  if (const auto* end = std::get_if<g::RawDragEnd>(&kind)) {
    camera_drag_view_to(host, point(end->pos));
    host.camera_state().drag_view.reset();
    return true;
  }
  if (const auto* d = std::get_if<g::DoubleTap>(&kind)) {
    camera_locate_at(host, {d->pos.x, d->pos.y});
    return true;
  }
  return false;
}

void camera_control_on_touch(CameraHost& host, const kgui::MultiTouchEvent& touch) {
  using Ty = kgui::MultiTouchEvent::Ty;
  const glm::vec2 p{touch.point.x, touch.point.y};
  CameraControlState& st = host.camera_state();
  switch (touch.ty) {
    case Ty::DragStart: camera_begin_drag_view(host, p); break;
    case Ty::DragMove: camera_drag_view_to(host, p); break;
    case Ty::DragEnd:
      camera_drag_view_to(host, p);
      st.drag_view.reset();
      break;
    case Ty::DragTwoStart: st.drag2 = p; break;
    case Ty::DragTwoMove:
    case Ty::DragTwoEnd:
      if (!st.drag2) {
        KLOG_ERROR(kCameraLogTarget, "Miss drag two start");
      } else if (p != *st.drag2) {
        const glm::vec2 delta = p - *st.drag2;
        // Only the larger axis turns the camera, and a tie goes to pitch: a move of (96, 10)
        // changes yaw by -pi/10 and drops the 10.
        if (std::fabs(delta.y) < std::fabs(delta.x)) {
          camera_rotate_by_pixels(host, delta.x, 0);
        } else {
          camera_rotate_by_pixels(host, 0, delta.y);
        }
      }
      st.drag2 = p;
      break;
    case Ty::Zoom: camera_pinch_zoom(host, touch.distance_change); break;
    default: break;
  }
}

bool camera_control_on_key(CameraHost& host, const kgui::KeyboardEvent& key) {
  const std::optional<kgui::KeyCode> code = key.physical.code();
  const uint32_t bit = code ? move_bit(*code) : 0;
  if (bit == 0) return false;
  const std::shared_ptr<CameraFlyCell>& fly = host.camera_state().fly;
  if (key.state == kgui::KeyState::Pressed) {
    if ((key.modifiers.state & kShortcutBits) != 0) return false;
    // The bit is set before the task is ensured; a task started first could find no key held and
    // end.
    fly->lock()->keys |= bit;
    stop_glide(host);
    ensure_fly_task(host);
    return true;
  }
  bool others_held = false;
  {
    auto st = fly->lock();
    // Releases skip the shortcut test above, so a key let go while a modifier is down does not
    // stay held.
    st->keys &= ~bit;
    others_held = st->keys != 0;
  }
  if (others_held) ensure_fly_task(host);
  return true;
}

}  // namespace knockrow::gui
