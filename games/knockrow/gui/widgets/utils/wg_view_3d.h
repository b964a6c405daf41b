#pragma once

// The 3-D side that the scene editor and the play view share: the running Game with the renderer it draws
// with, built on the view's GPU and drawn under the view's own widgets, the raw-touch input that turns a
// finger's touches into taps, long presses, drags and pinches for the view, and the way camera tasks reach it.
//
//   std::optional<RunningGame> game = start_game(scene, place.visible, ctx, ui_node_, options, kLogTarget);
//   if (game) push_game_paint(*game, ctx);              // in render, before the view's widgets
//
//   ViewTouchInput touch_ = ViewTouchInput::posting<MyView>(ui_node_);   // wakes post MyView::process_touches
//   return route_view_event(*this, touch_, std::move(event), ctx);        // the whole on_event
//   for (const kgui::MultiTouchEvent& e : touch_.drain(ui_node_)) ...     // in process_touches
//
// Lifetime: a RunningGame's frame callback names the view's node; the view clears it (`stop_frames`) before
// the game is dropped, since the play loop's last tick may still ask for a frame. ViewTouchInput's wakes come
// from the UI timer's thread and task-pool workers, possibly after the view is gone: they post nothing then.
// Main-thread objects otherwise.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "games/knockrow/game_system/game.h"
#include "games/knockrow/game_system/gpu_renderer.h"
#include "games/knockrow/gui/widgets/utils/wg_camera_control.h"
#include "kgui/app/gestures/multi_touch_analyzer.h"
#include "kgui/ui/ui_context/ui_context_data.h"
#include "kgui/ui/ui_node/widget_call.h"
#include "kgui/ui/widget_event.h"

namespace knockrow::gui {

// The running game of a 3-D view and the renderer it draws with.
struct RunningGame {
  Game game;
  std::shared_ptr<GpuRenderer> renderer;

  const RenderManager& render() const { return renderer->render_manager(); }
  // The game stops asking the view for frames.
  void stop_frames() const { game.on_frame()->set({}); }
};

ViewRect view_rect_of(const kgui::Rect& r);

// A Game of `scene` drawn into `rect` on the context's GPU, asking `node` for a render at each frame; none
// (with an ERROR record under `log_target`) when the renderer cannot be built.
std::optional<RunningGame> start_game(SceneLayout scene, const kgui::Rect& rect, kgui::UiContextData& ctx,
                                      const kgui::UiNode& node, GameOptions options, const char* log_target);

// Draws the game's 3-D frame and copies it into the UI's target; what the view renders after it lies over it.
void push_game_paint(const RunningGame& running, kgui::UiContextData& ctx);

// A 3-D view takes the whole rectangle it is offered.
kgui::UiLayoutInfo fill_limits(const kgui::UiLayoutInfo& limits);

class ViewTouchInput {
 public:
  // Wakes nothing, so the analyser keeps no events: a view replaces it with one that posts to it.
  ViewTouchInput() = default;
  // `wake` runs whenever the analyser has events (from other threads, never after this object is gone).
  explicit ViewTouchInput(std::function<void()> wake);
  // Wakes that post `View::process_touches` to the view behind `node`.
  template <class View>
  static ViewTouchInput posting(const kgui::UiNode& node) {
    return ViewTouchInput([node] {
      kgui::post_widget_call<View>(node, [](View& view, const kgui::WidgetCallArgs&) { view.process_touches(); });
    });
  }

  // A raw touch (phase, the point in logical units, the finger) goes to the analyser: true. Anything else:
  // false.
  bool feed(kgui::WidgetEventItem& item, float scale);
  // The analyser's events since the last drain (a long press that came due included); a drag, two-finger
  // drag or pinch that starts gives `node` the keyboard focus.
  std::vector<kgui::MultiTouchEvent> drain(const kgui::UiNode& node);

 private:
  std::unique_ptr<kgui::MultiRawTouchAnalyzer> analyzer_ = std::make_unique<kgui::MultiRawTouchAnalyzer>();
  // Held only by this object: the waker checks it, so nothing is posted for a view that is gone.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

// What a 3-D view does with the events `route_view_event` hands it; it is the camera's host besides.
class View3dHost : public CameraHost {
 public:
  // A recognised gesture (tap, long press, drag, pinch ...), before the camera control sees it.
  virtual kgui::WidgetEventControl on_gesture(kgui::BoxedWidgetEvent event, const kgui::RecognizedGesture& g,
                                              kgui::UiContext& ctx) = 0;
  // The pointer hovers at `at` (view points); the event stops whatever this does.
  virtual void on_hover(glm::vec2 /*at*/) {}
  // A key the camera control did not take.
  virtual kgui::WidgetEventControl on_key(kgui::BoxedWidgetEvent event, const kgui::KeyboardEvent& /*key*/) {
    return kgui::WidgetEventControl::proceed(std::move(event));
  }
};

// The event routing the 3-D views share, in this order: a recognised gesture goes to `on_gesture`; the camera
// control takes what it handles; a hover goes to `on_hover` and stops; a raw touch feeds `touch` and stops;
// a key goes to the camera's move keys, then to `on_key`. Anything else proceeds.
kgui::WidgetEventControl route_view_event(View3dHost& view, ViewTouchInput& touch, kgui::BoxedWidgetEvent event,
                                          kgui::UiContext& ctx);

// How the camera's tasks reach a view of type `View` behind `node`: on the main thread, only while it lives.
template <class View>
CameraHostPost camera_post_to(const kgui::UiNode& node) {
  return [node](std::move_only_function<void(CameraHost&)> work) {
    auto shared_work = std::make_shared<std::move_only_function<void(CameraHost&)>>(std::move(work));
    kgui::post_widget_call<View>(node,
                                 [shared_work](View& view, const kgui::WidgetCallArgs&) { (*shared_work)(view); });
  };
}

}  // namespace knockrow::gui
