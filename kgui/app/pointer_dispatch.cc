#include "kgui/app/pointer_dispatch.h"

#include <SDL.h>

#include <utility>

#include "kgui/app/app_event_arms.h"
#include "kgui/app/cursor_poll.h"
#include "kgui/app_event/post_app_event.h"
#include "kgui/timer/ui_timer.h"
#include "kgui/ui/status_manager.h"
#include "kgui/ui/ui_view/view_path.h"
#include "klib/macros/logger.h"
#include "kshell/event_loop/input_time.h"

namespace kgui {
namespace {

constexpr uint64_t kRedrawStaleUs = 1'000'000;
constexpr uint64_t kDragBatchUs = 6'000;
constexpr float kWheelLine = 32;
constexpr MouseButtonKind kTapKey{0, 0};

enum class Outcome { Done, Retry };

const char* ev_name(const WindowEv& ev) {
  static constexpr const char* kNames[] = {
      "CursorMoved", "CursorLeft", "MouseWheel",         "MouseInput",    "Gesture",        "TouchWheelEnd",
      "FileHover",   "FileDrop",   "FileHoverCancelled", "RawTouchForWg", "PinchTouchForWg"};
  return kNames[ev.index()];
}

// A buffer lent by the window for one walk and handed back, emptied, after it: walks run at every pointer move
// and keep the buffers' capacity. A walk nested in a handler finds the slot empty and makes its own.
template <class T>
class Lent {
 public:
  explicit Lent(std::vector<T>& slot) : slot_(slot), buf_(std::exchange(slot, {})) {}
  ~Lent() {
    buf_.clear();
    slot_ = std::move(buf_);
  }
  Lent(const Lent&) = delete;
  Lent& operator=(const Lent&) = delete;
  std::vector<T>& operator*() { return buf_; }
  std::vector<T>* operator->() { return &buf_; }

 private:
  std::vector<T>& slot_;
  std::vector<T> buf_;
};

UiNode* capture_of(WindowInput& input, MouseButtonKind key) {
  for (auto& [k, node] : input.pointer_captures) {
    if (k == key) return &node;
  }
  return nullptr;
}

void set_capture(WindowInput& input, MouseButtonKind key, UiNode node) {
  if (UiNode* n = capture_of(input, key)) {
    *n = std::move(node);
  } else {
    input.pointer_captures.emplace_back(key, std::move(node));
  }
}

// Leave (1) or enter (0) to one node that wants hover events: to it alone with `single`, else bubbling.
void send_path_event(WindowInput& input, UiView& view, UiView::Data& v, const UiNode& node, bool leaving, bool single,
                     uint64_t now) {
  if (!(node.interest() & UiNodeInterest::HOVER)) return;
  Lent<UiWidget*> path(input.widget_path);
  if (!path_to(*v.root, node, view.root_id, input.index_path, *path)) return;
  PathAncestors ancestors(*path, path->size() - 1);
  auto event = [&] {
    return BoxedWidgetEvent{WidgetEventItem::make<WidgetEventKind::HoverChange>(leaving ? 1 : 0), node.id(), now};
  };
  // Offered to the node's widget alone, whose interest was checked above, the event goes straight to it: the
  // propagation would only check the interest again and hand the answer back to be dropped.
  if (single) {
    (void)path->back()->on_event(event(), ancestors, *v.ctx);
  } else {
    (void)StatusManager::propagate_event(false, event(), ancestors, *path->back(), *v.ctx);
  }
}

// Ends the window's wheel run when no wheel event came during the pause: posted after each wheel event.
void end_wheel_run_if_paused(AppShared& app, WindowId id) {
  std::shared_ptr<WindowState> window = app.window_by_id(id);
  if (!window) return;
  WindowInput& input = window_input(*window);
  WindowInput::WheelRun& run = input.wheel;
  if (!run.active || ui_clock_now() < run.last_at + kWheelPauseUs) return;
  const PointF velocity = run.speed.release();
  run = WindowInput::WheelRun{};
  dispatch_to_window(app, id, wev_item::TouchWheelEnd{velocity});
}

// A delivered wheel step: its travel feeds the run's speed, and the check for the run's end is scheduled.
void note_wheel_step(WindowInput& input, Offset amount, float scale, uint64_t now) {
  WindowInput::WheelRun& run = input.wheel;
  run.active = true;
  run.last_at = now;
  run.travel = PointF{run.travel.x + amount.x, run.travel.y + amount.y};
  (void)run.speed.step(run.travel, scale, run.tracked, now);
  const WindowId id = input.window_id;
  UiTimer::global().push_due(now + kWheelPauseUs, ev::RunOnApp{[id](kshell::ActiveEventLoop&, AppShared& app) {
                               end_wheel_run_if_paused(app, id);
                             }});
}

// The node's ancestors from the root side into `out` (emptied first).
void ancestors_of(const UiNode& node, std::vector<UiNode>& out) {
  out.clear();
  if (!node) return;
  node.ancestors(out);
  std::reverse(out.begin(), out.end());
}

// The drag capture ends; with `suppress` the next release makes no gesture.
void end_drag_capture(WindowInput& input, bool suppress) {
  input.drag_capture = UiNode();
  input.pointer_captures.clear();
  if (suppress) input.mouse.mouse_flags = kMouseReleaseSuppressed;
}

// Delivers to the capturing node's widget; false when it is no longer in the view.
bool deliver_to_captured(WindowInput& input, UiView& view, UiView::Data& v, const UiNode& node,
                         BoxedWidgetEvent event) {
  std::optional<WidgetEventControl> r = deliver_to_node(*v.root, *v.ctx, node, view.root_id, std::move(event));
  if (!r) return false;
  if (r->code == WidgetEventCode::Activated) end_drag_capture(input, true);
  return true;
}

void track_drag(WindowInput& input, PointF p, uint64_t ts) {
  MouseGestures& m = input.mouse;
  if (m.pressed_buttons.size() != 1 || !(m.pressed_buttons[0].button == kTapKey)) return;
  const PressedButton press = m.pressed_buttons[0];
  const bool left_press = distance(m.cursor_pos, press.position) > m.tap_cfg.tap_distance;
  // A move made after the deadline, read before the long-press timeout or while it waited for the moves ahead
  // of it, with the pointer still within the tap distance: the press was long, however late this thread got
  // to it. (A pointer that left earlier did so in time: its drag starts below.)
  if ((m.mouse_flags & kMouseTapCandidate) && m.pending_long_press && !left_press &&
      ts >= press.time_us + uint64_t{m.tap_cfg.long_press_ms} * 1000) {
    m.long_press_now(input.window_id, input.presses);
  }
  m.drag_samples.push_back({p, ts});
  if ((m.mouse_flags & kMouseTapCandidate) && left_press) {
    m.mouse_flags = (m.mouse_flags & ~kMouseTapCandidate) | kMouseDragging;
    if (m.pending_long_press) {
      input.presses.remove(m.pending_long_press->source, m.pending_long_press->gesture);
      m.pending_long_press.reset();
    }
    post_gesture(input.window_id, gesture::RawDragStart{m.drag_samples}, press.position, 0);
  }
  if (ts >= press.time_us + kDragBatchUs && (m.mouse_flags & kMouseDragging)) {
    m.flush_drag(input.window_id, press.position, 0);
  }
}

// What the handling of one item reads of the window, under one lock.
struct WindowNow {
  std::shared_ptr<UiView> view;
  bool frame_pending = false;
  uint64_t last_frame_start = 0;  // UI clock, µs
};

Outcome cursor_moved(WindowInput& input, const WindowNow& window, PointF px, uint64_t ts) {
  UiView& view = *window.view;
  const bool stale_redraw = window.frame_pending && window.last_frame_start + kRedrawStaleUs < ui_clock_now();
  PointF p;
  {
    auto v = view.lock.lock();
    const float scale = v->ctx->meta.scale;
    p = {px.x / scale, px.y / scale};
    input.pointer_position = Offset{p.x, p.y};
    if (stale_redraw) view.root_node.mark_dirty(false);
    UiNode node = v->ctx->hit_test(p.x, p.y, UiNodeInterest::POINTER | UiNodeInterest::HOVER);
    update_pointer_path(input, view, *v, node, ts);
    if (node) {
      Lent<UiWidget*> path(input.widget_path);
      if (!path_to(*v->root, node, view.root_id, input.index_path, *path)) {
        update_pointer_path(input, view, *v, UiNode(), ts);
        return Outcome::Retry;
      }
      if (node.interest() & UiNodeInterest::POINTER) {
        PathAncestors ancestors(*path, path->size() - 1);
        (void)StatusManager::dispatch_targeted_event(
            BoxedWidgetEvent{WidgetEventItem::make<WidgetEventKind::PointerMove>(Offset{p.x, p.y}), std::nullopt, ts},
            ancestors, *path->back(), *v->ctx);
      }
    }
  }
  track_drag(input, p, ts);
  input.mouse.cursor_pos = p;
  return Outcome::Done;
}

// Hit test at the gesture's point, below `after` when set; the answer decides captures.
Outcome gesture_at_point(WindowInput& input, UiView& view, UiView::Data& v, const RecognizedGesture& g,
                         BoxedWidgetEvent event) {
  std::optional<NodeIdentity> after;
  const auto* button = std::get_if<gesture::MouseButton>(&g.ty);
  for (;;) {
    UiNode node = v.ctx->hit_test(g.position.x, g.position.y, UiNodeInterest::GESTURES, after);
    if (!node) return Outcome::Done;
    std::vector<uint32_t> indexes;
    std::vector<UiWidget*> path = path_to(*v.root, node, view.root_id, indexes);
    if (path.empty()) return Outcome::Retry;
    PathAncestors ancestors(path, path.size() - 1);
    WidgetEventControl r = StatusManager::dispatch_targeted_event(std::move(event), ancestors, *path.back(), *v.ctx);
    if (button && button->state == 0) set_capture(input, {button->button_kind, button->code}, node);
    switch (r.code) {
      case WidgetEventCode::Capture: input.drag_capture = node; return Outcome::Done;
      case WidgetEventCode::Activated: input.mouse.mouse_flags = kMouseReleaseSuppressed; return Outcome::Done;
      case WidgetEventCode::PassThrough:
        if (!r.event) return Outcome::Done;
        event = std::move(*r.event);
        event.target.reset();
        after = node.id();
        continue;
      default: return Outcome::Done;
    }
  }
}

Outcome on_gesture(WindowInput& input, UiView& view, const RecognizedGesture& g, uint64_t ts) {
  auto v = view.lock.lock();
  BoxedWidgetEvent event{WidgetEventItem::make<WidgetEventKind::Gesture>(
                             GestureEvent{std::make_shared<const RecognizedGesture>(g), g.device_ty}),
                         std::nullopt, ts};
  const size_t kind = g.ty.index();
  const bool drag = std::holds_alternative<gesture::RawDragStart>(g.ty) ||
                    std::holds_alternative<gesture::RawDrag>(g.ty) || std::holds_alternative<gesture::RawDragEnd>(g.ty);
  if (drag && input.drag_capture) {
    const bool reached = deliver_to_captured(input, view, *v, input.drag_capture, std::move(event));
    if (!reached) {
      end_drag_capture(input, true);
    } else if (std::holds_alternative<gesture::RawDragEnd>(g.ty)) {
      end_drag_capture(input, false);
    }
    return Outcome::Done;
  }
  std::optional<MouseButtonKind> key;
  if (const auto* b = std::get_if<gesture::MouseButton>(&g.ty)) {
    if (b->state == 1) key = MouseButtonKind{b->button_kind, b->code};
  } else if (!drag) {
    key = kTapKey;  // taps go where the primary press went
  }
  (void)kind;
  if (key) {
    if (UiNode* captured = capture_of(input, *key)) {
      UiNode node = *captured;
      std::vector<uint32_t> indexes;
      std::vector<UiWidget*> path = path_to(*v->root, node, view.root_id, indexes);
      if (path.empty()) {
        input.mouse.mouse_flags = kMouseReleaseSuppressed;
        std::erase_if(input.pointer_captures, [&](const auto& e) { return e.first == *key; });
        return Outcome::Done;
      }
      PathAncestors ancestors(path, path.size() - 1);
      WidgetEventControl r = StatusManager::dispatch_targeted_event(std::move(event), ancestors, *path.back(), *v->ctx);
      if (r.code == WidgetEventCode::Activated) input.mouse.mouse_flags = kMouseReleaseSuppressed;
      return Outcome::Done;
    }
  }
  return gesture_at_point(input, view, *v, g, std::move(event));
}

// The first hover of a drag holds the cursor tracking: X11 reports no moves while files are dragged.
void start_file_tracking(WindowInput& input) {
  if (!input.files.tracking.active()) input.files.tracking = track_cursor_for(input.window_id);
}

// The cursor (device pixels in the content area) in logical units, when it lies inside the window's content.
std::optional<Offset> point_in_window(UiView& view, PointF cursor) {
  auto v = view.lock.lock();
  const UiContextMeta& meta = v->ctx->meta;
  const Offset p{cursor.x / meta.scale, cursor.y / meta.scale};
  if (!(p.x >= 0 && p.x < meta.viewport_width && p.y >= 0 && p.y < meta.viewport_height)) return std::nullopt;
  return p;
}

Outcome file_hover(WindowInput& input, UiView* view, const wev_item::FileHover& e, uint64_t ts) {
  input.files.add_path(e.path);
  input.files.file_hovering = true;
  start_file_tracking(input);
  if (view == nullptr) return Outcome::Done;
  std::optional<Offset> at = point_in_window(*view, e.cursor);
  if (!at) return Outcome::Done;
  return file_hover_at(input.files, view, at->x, at->y, ts) ? Outcome::Done : Outcome::Retry;
}

Outcome file_drop(WindowInput& input, UiView* view, const wev_item::FileDrop& e, uint64_t ts) {
  input.files.add_path(e.path);
  std::optional<Offset> at = view ? point_in_window(*view, e.cursor) : std::nullopt;
  if (at) {
    auto v = view->lock.lock();
    const bool reached = StatusManager::dispatch_at_point(
        *v->root, *v->ctx,
        BoxedWidgetEvent{WidgetEventItem::make<WidgetEventKind::FileDrop>(FileHover{input.files.dropped_paths, *at}),
                         std::nullopt, ts},
        at->x, at->y, UiNodeInterest::FILES);
    if (!reached) return Outcome::Retry;
  }
  input.files.reset();
  return Outcome::Done;
}

Outcome file_hover_cancelled(WindowInput& input, UiView* view, uint64_t ts) {
  if (view == nullptr) return Outcome::Done;
  UiNode target = std::exchange(input.files.file_hover_target, UiNode());
  input.files.reset();
  if (!target) return Outcome::Done;
  auto v = view->lock.lock();
  if (!(target.interest() & UiNodeInterest::FILES)) return Outcome::Done;
  std::optional<WidgetEventControl> r =
      deliver_to_node(*v->root, *v->ctx, target, view->root_id,
                      BoxedWidgetEvent{WidgetEventItem::make<WidgetEventKind::FileHoverCancel>(), target.id(), ts});
  if (r) return Outcome::Done;
  input.files.file_hover_target = std::move(target);
  return Outcome::Retry;
}

// A raw touch or pinch step for the widget that holds them; finished whether or not it is still there.
Outcome deliver_touch(UiView* view, const UiNode& wg, WidgetEventItem item, uint64_t ts) {
  if (view == nullptr) return Outcome::Done;
  auto v = view->lock.lock();
  std::optional<WidgetEventControl> r =
      deliver_to_node(*v->root, *v->ctx, wg, view->root_id, BoxedWidgetEvent{std::move(item), wg.id(), ts});
  if (r && r->code != WidgetEventCode::Stop && r->code != WidgetEventCode::GiveBack) {
    KLOG_ERROR("kgui::app::pointer_ev_handlers", "Currently wg should only return `Stop` on raw touch ev");
  }
  return Outcome::Done;
}

Outcome handle_item(WindowState& window, WindowInput& input, WindowEvItem& item) {
  WindowNow seen;
  {
    auto w = window.lock.lock();
    seen = WindowNow{w->view, w->frame_pending, w->last_frame_start};
  }
  const std::shared_ptr<UiView>& view = seen.view;
  return std::visit(
      [&](auto& e) -> Outcome {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, wev_item::CursorMoved>) {
          if (!view) return Outcome::Done;
          return cursor_moved(input, seen, e.position, item.timestamp);
        } else if constexpr (std::is_same_v<E, wev_item::CursorLeft>) {
          if (!view) return Outcome::Done;
          auto v = view->lock.lock();
          update_pointer_path(input, *view, *v, UiNode(), item.timestamp);
          return Outcome::Done;
        } else if constexpr (std::is_same_v<E, wev_item::MouseWheel>) {
          if (!view) return Outcome::Retry;
          auto v = view->lock.lock();
          const float unit = e.pixels ? 1.0f : kWheelLine;
          const float scale = v->ctx->meta.scale;
          const Offset amount{e.dx * unit / scale, e.dy * unit / scale};
          const PointF at = input.mouse.cursor_pos;
          const bool reached = StatusManager::dispatch_at_point(
              *v->root, *v->ctx,
              BoxedWidgetEvent{WidgetEventItem::make<WidgetEventKind::Scroll>(amount), std::nullopt, item.timestamp},
              at.x, at.y, UiNodeInterest::POINTER);
          if (!reached) return Outcome::Retry;
          note_wheel_step(input, amount, scale, item.timestamp);
          return Outcome::Done;
        } else if constexpr (std::is_same_v<E, wev_item::FileHover>) {
          return file_hover(input, view.get(), e, item.timestamp);
        } else if constexpr (std::is_same_v<E, wev_item::FileDrop>) {
          return file_drop(input, view.get(), e, item.timestamp);
        } else if constexpr (std::is_same_v<E, wev_item::FileHoverCancelled>) {
          return file_hover_cancelled(input, view.get(), item.timestamp);
        } else if constexpr (std::is_same_v<E, wev_item::RawTouchForWg>) {
          return deliver_touch(view.get(), e.wg, WidgetEventItem::make<WidgetEventKind::RawTouch>(e.touch),
                               item.timestamp);
        } else if constexpr (std::is_same_v<E, wev_item::PinchTouchForWg>) {
          PlainPayload p{e.phase, {e.centre.x, e.centre.y, e.scale, 0}, 0};
          return deliver_touch(view.get(), e.wg, WidgetEventItem::make<WidgetEventKind::Pinch>(p), item.timestamp);
        } else if constexpr (std::is_same_v<E, wev_item::TouchWheelEnd>) {
          // A touch scroll's own end also ends the run its wheel steps began: no second end after the pause.
          input.wheel = WindowInput::WheelRun{};
          if (!view) return Outcome::Retry;
          auto v = view->lock.lock();
          const PointF at = input.mouse.cursor_pos;
          const Offset velocity{e.velocity.x, e.velocity.y};
          const bool reached = StatusManager::dispatch_at_point(
              *v->root, *v->ctx,
              BoxedWidgetEvent{WidgetEventItem::make<WidgetEventKind::ScrollEnd>(velocity), std::nullopt,
                               item.timestamp},
              at.x, at.y, UiNodeInterest::POINTER);
          return reached ? Outcome::Done : Outcome::Retry;
        } else if constexpr (std::is_same_v<E, wev_item::MouseInput>) {
          input.mouse.on_button(input.window_id, input.presses, 0, e.pressed, e.button, item.timestamp);
          return Outcome::Done;
        } else {
          if (!view) return Outcome::Retry;
          return on_gesture(input, *view, e.gesture, item.timestamp);
        }
      },
      item.ev);
}

}  // namespace

bool WindowInput::remove_press(uint64_t source, const RecognizedGesture& gesture) {
  return presses.remove(source, gesture);
}

std::optional<PointF> WindowInput::take_mouse_long_press() {
  const PressedButton* press = mouse.pressed(kTapKey);
  if (!press) return std::nullopt;
  // The timeout ran behind a busy main thread while the release already came: the release judges the hold by
  // the two events' own times.
  if (kshell::pointer_release_waiting(SDL_BUTTON_LEFT)) return std::nullopt;
  // The press is judged by when the pointer moved. Moves made before the deadline may wait behind this timeout
  // (the timer posted it while the thread was busy and they were not read yet, or they wait in this window's
  // queue for a retry): the press is judged again after them, by the timeout posted now, which comes behind
  // what waits; a move among them made after the deadline makes the long press itself (track_drag).
  if (mouse.pending_long_press && (!queue.empty() || kshell::pointer_motion_waiting())) {
    presses.schedule(window_id, 0, *mouse.pending_long_press);
    return std::nullopt;
  }
  // Every move read so far was made before the deadline. One that took the pointer beyond the tap distance
  // left the press in time, though the drag starts only with the next move: no long press.
  if ((mouse.mouse_flags & kMouseTapCandidate) &&
      distance(mouse.cursor_pos, press->position) > mouse.tap_cfg.tap_distance) {
    mouse.pending_long_press.reset();
    return std::nullopt;
  }
  return mouse.take_long_press();
}

WindowInput& window_input(WindowState& window) { return window_input(window, *window.lock.lock()); }

WindowInput& window_input(WindowState& window, WindowState::Data& w) {
  // The slot holds a WindowInput unless a test put another press tracking there; comparing the type is cheaper
  // than a dynamic cast at every event.
  PressTracking* slot = w.press_tracking.get();
  if (slot && typeid(*slot) == typeid(WindowInput)) return static_cast<WindowInput&>(*slot);
  auto input = std::make_shared<WindowInput>(window.window_id);
  w.press_tracking = input;
  return *input;
}

void dispatch_to_window(AppShared& app, WindowId id, WindowEv ev) {
  dispatch_to_window(app, id, std::move(ev), ui_clock_now());
}

void dispatch_to_window(AppShared& app, WindowId id, WindowEv ev, uint64_t made_at) {
  std::shared_ptr<WindowState> window = app.window_by_id(id);
  if (!window) return;
  dispatch_to_window(*window, window_input(*window), std::move(ev), made_at);
}

void dispatch_to_window(WindowState& window, WindowInput& input, WindowEv ev, uint64_t made_at) {
  input.queue.emplace_back(std::move(ev), made_at, 0u);
  process_window_events(window, input);
}

void process_window_events(AppShared& app, WindowId id) {
  std::shared_ptr<WindowState> window = app.window_by_id(id);
  if (!window) return;
  process_window_events(*window, window_input(*window));
}

void process_window_events(WindowState& window, WindowInput& input) {
  // A dispatch from a handler of this pass: the pass takes the new item in order.
  if (input.draining) return;
  input.draining = true;
  // The head item is handled where it lies: what handlers dispatch meanwhile is appended, which leaves it in
  // place, and only this pass takes items off.
  while (!input.queue.empty()) {
    WindowEvItem& item = input.queue.front();
    if (handle_item(window, input, item) == Outcome::Done) {
      input.queue.pop_front();
      continue;
    }
    if (item.try_count >= kWindowEventTryLimit) {
      KLOG_ERROR("kgui::app::handle_queued_events",
                 "Window event try count exceed limit: WindowEvItem {{ ev: {}, timestamp: {}, try_count: {} }}",
                 ev_name(item.ev), item.timestamp, item.try_count);
      input.queue.pop_front();
      continue;
    }
    ++item.try_count;
    UiTimer::global().push_immediate(ev::ProcessWindowEvents{input.window_id});
    break;
  }
  input.draining = false;
}

void update_pointer_path(WindowInput& input, UiView& view, UiView::Data& v, const UiNode& target_in,
                         uint64_t now) {
  // The record's own target is moved out below: a caller handing it in gets a copy made first.
  UiNode own;
  const UiNode& target = &target_in == &input.hover_target ? (own = target_in) : target_in;
  // The chains are the paths with their targets: a node that stays on the chain (a parent the pointer moved
  // into a child of) neither leaves nor enters. The handlers called may move the pointer path again: the walk
  // sends from lists of its own, the nodes left and the new chain.
  std::vector<UiNode>& old_path = input.hover_path;
  // Most moves stay over the same widget or go to a sibling: the new target's ancestors are compared with the
  // record as they are climbed, and a new path is built only when they differ.
  const bool same_path = target ? target.has_ancestors(old_path) : old_path.empty();
  if (same_path && target == input.hover_target) return;
  Lent<UiNode> built(input.spare_paths[0]);
  if (!same_path) ancestors_of(target, *built);
  const std::vector<UiNode>& now_path = same_path ? old_path : *built;
  auto at = [](const std::vector<UiNode>& path, const UiNode& last, size_t i) -> const UiNode& {
    return i < path.size() ? path[i] : last;
  };
  const size_t old_len = old_path.size() + (input.hover_target ? 1 : 0);
  const size_t new_len = now_path.size() + (target ? 1 : 0);
  size_t d = 0;
  while (d < old_len && d < new_len && at(old_path, input.hover_target, d) == at(now_path, target, d)) ++d;
  // The nodes left, deepest first, moved out of the record; the record keeps the common part and takes the
  // new path's rest.
  Lent<UiNode> left(input.spare_paths[1]);
  if (old_len > d && input.hover_target) left->push_back(std::move(input.hover_target));
  if (!same_path) {
    for (size_t i = old_path.size(); i-- > d;) left->push_back(std::move(old_path[i]));
    old_path.resize(std::min({d, old_path.size(), now_path.size()}));
    old_path.insert(old_path.end(), now_path.begin() + static_cast<ptrdiff_t>(old_path.size()), now_path.end());
  }
  input.hover_target = target;
  // Leaving deepest first, entering root side first; each list's last node alone, the others bubbling.
  for (size_t i = 0; i < left->size(); ++i) {
    send_path_event(input, view, v, (*left)[i], true, i + 1 == left->size(), now);
  }
  for (size_t i = d; i < new_len; ++i) {
    send_path_event(input, view, v, at(now_path, target, i), false, i + 1 == new_len, now);
  }
}

namespace {

// The window's hover state as the status manager's refresh reads and moves it.
class WindowHover final : public HoverTracking {
 public:
  WindowHover(WindowInput& input, UiView& view, UiView::Data& v, uint64_t now)
      : input_(input), view_(view), v_(v), now_(now) {}
  std::optional<Offset> last_pointer() const override { return input_.pointer_position; }
  NodeIdentity hover_node() const override { return input_.hover_target ? input_.hover_target.id() : 0; }
  void update_pointer_path(const UiNode& node) override { kgui::update_pointer_path(input_, view_, v_, node, now_); }

 private:
  WindowInput& input_;
  UiView& view_;
  UiView::Data& v_;
  uint64_t now_;
};

}  // namespace

void refresh_window_hover(WindowState& window, UiView& view) {
  WindowInput& input = window_input(window);
  auto v = view.lock.lock();
  WindowHover hover(input, view, *v, ui_clock_now());
  StatusManager::refresh_hover(*v->root, *v->ctx, hover);
}

void run_arm(AppShared& app, ev::ProcessWindowEvents&& e) { process_window_events(app, e.window); }

void run_arm(AppShared& app, ev::WindowGesture&& e) {
  dispatch_to_window(app, e.window, wev_item::Gesture{std::move(e.gesture)});
}

}  // namespace kgui
