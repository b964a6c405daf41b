#pragma once

// The camera control of the 3-D views (the scene editor and the play view): pointer drags that keep the
// grabbed ground point under the pointer, scrolls that turn (or with Shift raise) the camera, two-finger
// turns and pinches, keyboard flying and the one-second glide to a double-tapped ground point.
//
//   if (camera_control_on_event(host, event, ctx)) return stop;   // first thing in the view's on_event
//   camera_control_on_key(host, key);                             // keys nothing else took
//
// The view is the camera's host (CameraHost): it owns the pose and one CameraControlState. Every pose change
// goes through the host, which applies it to its Game (Game::set_camera) when it has one. Keyboard flying and
// the glide run as small tasks that tick every 16 ms and end themselves when idle; they touch only their
// shared cells and post each step back to the host's node, where it runs on the main thread.
//
// Locks: each cell's TinyLock is held for a read or a write, never across a wait.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "games/knockrow/data/app_settings.h"
#include "games/knockrow/game_system/game.h"
#include "games/knockrow/render_3d/render_manager.h"
#include "kgui/app/gestures/multi_touch_analyzer.h"
#include "kgui/app_event/recognized_gesture.h"
#include "kgui/ui/keyboard_event.h"
#include "kgui/ui/ui_node/ui_node.h"
#include "kgui/ui/widget_event.h"
#include "klib/sync/locks/tiny_lock.h"

namespace knockrow::gui {

inline constexpr const char* kCameraLogTarget = "knockrow_lib::gui::widgets::utils::wg_camera_control";

struct DragViewState {
  glm::vec2 last{0.0f};
  std::optional<glm::vec2> anchor;  // the ground point (x, z) under the pointer when the drag began
};

// Bits of the held move keys.
struct CameraFlyState {
  uint32_t keys = 0;
  bool running = false;  // a fly task is alive
};

struct CameraGlideState {
  std::optional<std::chrono::steady_clock::time_point> start;  // none: no glide
  glm::vec3 from{0.0f};
  glm::vec3 to{0.0f};
  bool running = false;  // a glide task is alive
};

using CameraFlyCell = klib::TinyLock<CameraFlyState>;
using CameraGlideCell = klib::TinyLock<CameraGlideState>;

struct CameraControlState {
  std::optional<DragViewState> drag_view;
  std::optional<glm::vec2> drag2;  // last point of the two-finger drag; kept after it ends
  std::shared_ptr<CameraFlyCell> fly = std::make_shared<CameraFlyCell>();
  std::shared_ptr<CameraGlideCell> glide = std::make_shared<CameraGlideCell>();
};

class CameraHost;
// Work posted back to the host from a camera task; runs on the main thread only while the host lives.
using CameraHostPost = std::function<void(std::move_only_function<void(CameraHost&)>)>;

// What the camera control needs of a view.
class CameraHost {
 public:
  virtual ~CameraHost() = default;
  virtual CameraSettings camera_pose() const = 0;
  // Stores the pose and applies it to the game, if any. `manual`: a change the player made (the editor then
  // tells its panel); false for glide steps.
  virtual void set_camera_pose(const CameraSettings& pose, bool manual) = 0;
  virtual const Game* camera_game() const = 0;
  virtual const RenderManager* camera_render() const = 0;
  virtual CameraControlState& camera_state() = 0;
  // How tasks reach the host.
  virtual CameraHostPost camera_post() const = 0;
  // The player's settings (double-tap locate, key move speed); the views read the app's, loaded on first use.
  virtual AppSettings camera_settings() const { return AppSettings::current(); }
};

// Handled: the event stops here. Scrolls are applied and still reported as not handled.
bool camera_control_on_event(CameraHost& host, const kgui::BoxedWidgetEvent& event, uint32_t modifiers);
void camera_control_on_touch(CameraHost& host, const kgui::MultiTouchEvent& touch);
// Move keys only; a press with the command, option or control bit held is not handled (its release is).
bool camera_control_on_key(CameraHost& host, const kgui::KeyboardEvent& key);
// Whether a gesture aimed at a 3-D view gives that view the keyboard focus: a press, a drag's start or a tap.
bool gesture_focuses_view(const kgui::RecognizedGesture& g);

// x wrapped into [-pi, pi).
float wrap_angle(float x);
void camera_rotate_by_pixels(CameraHost& host, float dx, float dy);
void camera_raise(CameraHost& host, float d);
void camera_pinch_zoom(CameraHost& host, float d);
// The whole pose replaced (the camera settings panel); the editor's Reset View and Top View buttons.
void camera_set_pose(CameraHost& host, const CameraSettings& pose);
// (0, 0.5, 0.5), yaw 0, pitch pi/4.
void camera_reset_view(CameraHost& host);
// Looking almost straight down (pitch pi/2 - 0.02) from where the camera stands.
void camera_top_view(CameraHost& host);
void camera_move_by_keys(CameraHost& host, uint32_t keys, float dt);
void camera_glide_to(CameraHost& host, glm::vec2 ground);
void camera_glide_step(CameraHost& host, float t);
void camera_begin_drag_view(CameraHost& host, glm::vec2 p);
void camera_drag_view_to(CameraHost& host, glm::vec2 p);
void camera_locate_at(CameraHost& host, glm::vec2 p);
std::optional<glm::vec2> ground_point_at(const RenderManager& render, glm::vec2 p);

}  // namespace knockrow::gui
