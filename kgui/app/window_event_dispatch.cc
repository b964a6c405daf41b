#include "kgui/app/window_event_dispatch.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>
#include <vector>

#include "kgui/app/app_event_arms.h"
#include "kgui/app/event_loop.h"
#include "kgui/app/frame_pipeline.h"
#include "kgui/app/frame_timing.h"
#include "kgui/app/key_map.h"
#include "kgui/app/pointer_dispatch.h"
#include "kgui/app/window_input.h"
#include "kgui/app_event/post_app_event.h"
#include "kgui/timer/ui_timer.h"
#include "kgui/ui/status_manager.h"
#include "kgui/ui/ui_view/ui_view.h"
#include "kgui/ui/ui_view/view_path.h"
#include "kgui/ui/ui_view/view_root.h"
#include "klib/macros/fatal.h"
#include "kshell/event_loop/input_time.h"

namespace kgui {
namespace {

namespace wev = kshell::wev;

constexpr uint64_t kGeometryTimerKind = 1;
constexpr uint64_t kActivityTimerKind = 2;

// The native window's answers now, or the harness window's stand-in; nothing for a window without either.
std::optional<NativeWindowAnswers> ask_native(const WindowState::Data& w, const WindowInput& input) {
  if (!w.native_window) return input.native_stand_in;
  const kshell::Window& native = *w.native_window;
  NativeWindowAnswers a;
  a.maximized = native.is_maximized();
  a.key_window = SDL_GetKeyboardFocus() == native.sdl_window();
  a.occluded = !native.is_visible() || native.is_minimized();
  a.scale = native.scale_factor();
  int x = 0, y = 0;
  SDL_GetWindowPosition(native.sdl_window(), &x, &y);
  a.inner_position = {static_cast<int32_t>(std::lround(x * a.scale)), static_cast<int32_t>(std::lround(y * a.scale))};
  int gx = 0, gy = 0;
  SDL_GetGlobalMouseState(&gx, &gy);
  a.cursor = PointF{static_cast<float>((gx - x) * a.scale), static_cast<float>((gy - y) * a.scale)};
  return a;
}

// The activity refresh reads native windows only: a harness window has no activity to report.
void refresh_activity(WindowState& window) {
  if (window.lock.lock()->native_window) schedule_activity_refresh();
}

void wake_ui_timer_if_waiting() { UiTimer::global().lock().unlock_and_wake(); }

// Delivers the pending window-state flags now, then refreshes the window's frame timing.
void flush_window_state_now(AppShared& app, WindowId id) {
  run_arm(app, ev::WindowActivity{id});
  refresh_frame_timing(app, true, id);
}

// The window's input record and the device pixels per point of the pointer positions the shell reports, read
// under one lock: every pointer move needs both.
struct WindowPointer {
  WindowInput& input;
  float ratio = 1;
};

WindowPointer window_pointer(WindowState& window) {
  auto w = window.lock.lock();
  WindowInput& input = window_input(window, *w);
  double ratio = w->scale_factor;
  if (!w->native_window) ratio = input.native_stand_in ? input.native_stand_in->scale : 1.0;
  return {input, static_cast<float>(ratio)};
}

// When the pointer event being handled was made, on the UI clock. Taps, long presses and drags are told apart
// by the times of presses, moves and releases: the times each was made, not when a busy thread got to it.
uint64_t pointer_made_at() {
  const uint64_t now = ui_clock_now();
  return now - std::min(kshell::current_input_age_us(), now);
}

// A pointer move the shell reported in points, to the pointer dispatch in device pixels.
void pointer_moved(WindowState& window, const WindowPointer& pointer, float x, float y) {
  dispatch_to_window(window, pointer.input, wev_item::CursorMoved{{x * pointer.ratio, y * pointer.ratio}},
                     pointer_made_at());
}

// The byte offset of code point `n` of `text` (its length when `n` lies beyond it).
uint64_t byte_offset(const std::string& text, int64_t n) {
  size_t i = 0;
  for (int64_t seen = 0; i < text.size() && seen < n; ++seen) {
    ++i;
    while (i < text.size() && (static_cast<uint8_t>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return i;
}

bool has_control_character(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<uint8_t>(c) < 0x20 || c == 0x7F; });
}

// Hands `event` to the focused node along its path (kinds bubble by their rule); returns the answer, or
// nothing when no node is focused or its path is broken.
std::optional<WidgetEventControl> propagate_to_focused(UiView& view, UiView::Data& v, const WidgetEventItem& event,
                                                       uint64_t now) {
  UiNode focused = v.focused;
  if (!focused) return std::nullopt;
  std::vector<uint32_t> indexes;
  std::vector<UiWidget*> path = path_to(*v.root, focused, view.root_id, indexes);
  if (path.empty()) return std::nullopt;
  PathAncestors ancestors(path, path.size() - 1);
  return StatusManager::propagate_event(false, BoxedWidgetEvent{event, focused.id(), now}, ancestors, *path.back(),
                                        *v.ctx);
}

// Where an unhandled key looks for a listener, as the path from the view's root to it: the most recently pushed
// top-layer item that takes keys (a dialog), which keeps the keyboard from the layers under it (a key the
// dialog let pass would otherwise focus the home view's search field, and Escape would then go there instead
// of to the dialog); else the topmost layer.
std::vector<UiWidget*> key_listener_root(UiView::Data& v, ViewRoot& vr) {
  for (size_t i = vr.top_layer.rows.len(); i-- > 0;) {
    UiWidget& item = vr.top_layer.rows.get_mut(i);
    if (item.ui_node().cell().any_interest() & UiNodeInterest::KEYS) return {v.root.get(), &vr.top_layer, &item};
  }
  if (vr.layers.empty()) return {};
  return {v.root.get(), vr.layers.back().widget.get()};
}

// The first key listener (own interest KEY_LISTENER) under the key listener root, in depth-first child order,
// skipping subtrees without the bit; gets `event` unless it is the focused node, which had it already.
void offer_top_layer_listener(UiView::Data& v, const WidgetEventItem& event, uint64_t now) {
  ViewRoot* vr = view_root_of(v);
  if (vr == nullptr) return;
  // `path` holds the widgets from the view's root to the one visited; `next` the child index to visit next.
  std::vector<UiWidget*> path = key_listener_root(v, *vr);
  if (path.empty() || !(path.back()->ui_node().cell().any_interest() & UiNodeInterest::KEY_LISTENER)) return;
  const size_t base = path.size();
  std::vector<size_t> next(base, 0);
  path.reserve(256);
  next.reserve(256);
  for (;;) {
    UiWidget& w = *path.back();
    if (next.back() == 0 && (w.ui_node().interest() & UiNodeInterest::KEY_LISTENER)) {
      if (w.ui_node() == v.focused) return;
      PathAncestors ancestors(path, path.size() - 1);
      (void)w.on_event(BoxedWidgetEvent{event, w.ui_node().id(), now}, ancestors, *v.ctx);
      return;
    }
    UiWidgetList& kids = w.children();
    size_t& i = next.back();
    while (i < kids.len() && !(kids.get_mut(i).ui_node().cell().any_interest() & UiNodeInterest::KEY_LISTENER)) ++i;
    if (i < kids.len()) {
      UiWidget* child = &kids.get_mut(i++);
      path.push_back(child);
      next.push_back(0);
      continue;
    }
    path.pop_back();
    next.pop_back();
    if (path.size() < base) return;
  }
}

KeyModifiers view_modifiers(UiView& view) { return view.lock.lock()->ctx->meta.key_modifiers; }

void on_key(const std::shared_ptr<AppShared>& app, WindowId id, WindowState& window, WindowInput& input,
            const wev::KeyInput& k) {
  std::shared_ptr<UiView> view = window.lock.lock()->view;
  if (!view) return;
  const KeyModifiers mods = key_modifiers(k.modifiers);
  // SDL reports the modifier state with each key; a change is the window's "modifiers changed" before the key.
  if (view_modifiers(*view) != mods) {
    set_window_modifiers(*app, id, mods);
    mark_window_state(*app, id, kWindowModifiersChanged);
    refresh_activity(window);
  }
  const PhysicalKey physical = physical_key(k.scancode);
  const uint64_t now = ui_clock_now();
  std::shared_ptr<KeyboardEvent> key;
  {
    WindowKeyboardState& kb = input.keyboard;
    auto it = std::find_if(kb.pressed_keys.begin(), kb.pressed_keys.end(),
                           [&](const auto& e) { return e.first == physical; });
    KeyModifiers at_press = mods;
    if (k.pressed) {
      if (!kb.window_focused || now < kb.focus_changed_at + kFocusKeyGuardUs) return;
      if (it != kb.pressed_keys.end()) {
        it->second = mods;
      } else {
        kb.pressed_keys.emplace_back(physical, mods);
      }
    } else {
      // A release is the widget's whenever its press was: the focus may have gone while the key was held.
      if (it == kb.pressed_keys.end()) return;
      at_press = it->second;
      kb.pressed_keys.erase(it);
    }
    key = std::make_shared<KeyboardEvent>(KeyboardEvent{.logical = logical_key(k.keycode, k.scancode),
                                                        .physical = physical,
                                                        .pressed_modifiers = at_press,
                                                        .modifiers = mods,
                                                        .state = k.pressed ? KeyState::Pressed : KeyState::Released,
                                                        .repeat = k.repeat});
  }
  deliver_to_focused(*view, WidgetEventItem::make<WidgetEventKind::Key>(std::move(key)), now);
}

// Text: an input-method commit while a composition is open, else the text of the pressed key, which widgets
// get only when no modifier but Shift is held and it holds no control character.
void on_text(WindowState& window, WindowInput& input, wev::TextInput&& t) {
  std::shared_ptr<UiView> view = window.lock.lock()->view;
  const bool commit = std::exchange(input.composing, false);
  if (!view) return;
  if (commit) {
    if (t.text == "\n" || t.text == "\r") return;
  } else {
    const uint32_t state = view_modifiers(*view).state;
    if ((state & ~kModShift) != 0 || has_control_character(t.text)) return;
  }
  deliver_to_focused(*view, WidgetEventItem::make<WidgetEventKind::TextInput>(std::move(t.text)), ui_clock_now());
}

// A composition's text and cursor (code points from SDL, bytes for widgets), to the focused node only.
void on_preedit(WindowState& window, WindowInput& input, wev::Preedit&& p) {
  std::shared_ptr<UiView> view;
  {
    auto w = window.lock.lock();
    if (!w->ime_allowed) return;
    view = w->view;
  }
  input.composing = !p.text.empty();
  if (!view) return;
  Preedit preedit;
  preedit.cursor_start = byte_offset(p.text, std::max(p.cursor_start, 0));
  preedit.cursor_end = byte_offset(p.text, std::max(p.cursor_start, 0) + std::max(p.cursor_length, 0));
  preedit.text = std::move(p.text);
  auto v = view->lock.lock();
  (void)propagate_to_focused(*view, *v, WidgetEventItem::make<WidgetEventKind::Preedit>(std::move(preedit)),
                             ui_clock_now());
}

void on_occlusion(const std::shared_ptr<AppShared>& app, WindowId id, WindowState& window, WindowInput& input) {
  bool occluded = false;
  NodeIdentity root = 0;
  {
    auto w = window.lock.lock();
    std::optional<NativeWindowAnswers> a = ask_native(*w, input);
    if (!a || a->occluded == w->occluded) return;
    occluded = w->occluded = a->occluded;
    if (w->view) root = w->root;
  }
  if (!occluded) wake_ui_timer_if_waiting();
  mark_window_state(*app, id, kWindowOcclusionChanged);
  refresh_activity(window);
  if (root != 0 && !occluded) {
    redraw_window(*app, root);
    render_frame_now(*app, root);
  }
}

void on_display_changed(AppShared& app, WindowId id, WindowState& window, WindowInput& input) {
  double scale = 1;
  {
    auto w = window.lock.lock();
    std::optional<NativeWindowAnswers> a = ask_native(*w, input);
    if (!a || a->scale == w->scale_factor) return;
    scale = w->scale_factor = a->scale;
  }
  resize_or_rescale_window(app, id, true, scale);
}

// A finger (points from the shell) through the window's touch recogniser, under the view's lock for its hit
// tests; what it yields for the queue is dispatched after.
void on_touch(AppShared& app, WindowId id, WindowState& window, const WindowPointer& pointer, const wev::Touch& e) {
  std::shared_ptr<UiView> view = window.lock.lock()->view;
  if (!view) return;
  WindowInput& input = pointer.input;
  const float ratio = pointer.ratio;
  static constexpr TouchPhase kPhases[] = {TouchPhase::Started, TouchPhase::Moved, TouchPhase::Ended};
  std::vector<WindowEv> out;
  {
    auto v = view->lock.lock();
    const float scale = v->ctx->meta.scale;
    const TouchPoint t{static_cast<uint64_t>(e.finger), kPhases[static_cast<int>(e.phase)],
                       PointF{e.x * ratio / scale, e.y * ratio / scale}, e.pressure};
    input.touch.on_touch(id, t, *v->ctx, scale, ui_clock_now(), TapHands{input.mouse, input.presses}, out);
  }
  for (WindowEv& ev : out) dispatch_to_window(app, id, std::move(ev));
}

// SDL's button numbers: left, middle, right, X1, X2 as kinds 0, 2, 1, 3, 4; any other by its code (kind 5).
MouseButtonKind button_kind(uint8_t sdl_button) {
  switch (sdl_button) {
    case SDL_BUTTON_LEFT: return {0, 0};
    case SDL_BUTTON_RIGHT: return {1, 0};
    case SDL_BUTTON_MIDDLE: return {2, 0};
    case SDL_BUTTON_X1: return {3, 0};
    case SDL_BUTTON_X2: return {4, 0};
    default: return {5, sdl_button};
  }
}

}  // namespace

uint32_t scale_to_fixed(double scale) {
  const double fixed = std::round(scale * 1024.0);
  if (!(fixed > 0)) return 0;
  if (fixed >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(fixed);
}

void resize_or_rescale_window(AppShared& app, WindowId id, bool scale_changed, double scale) {
  std::shared_ptr<WindowState> window = app.window_by_id(id);
  if (!window) return;
  WindowInput& input = window_input(*window);
  std::shared_ptr<UiView> maximized_view;
  bool maximized = false;
  {
    auto w = window->lock.lock();
    std::optional<NativeWindowAnswers> a = ask_native(*w, input);
    if (!a) return;
    if (a->maximized != w->maximized) {
      maximized = w->maximized = a->maximized;
      maximized_view = w->view;
    }
  }
  if (maximized_view) {
    auto v = maximized_view->lock.lock();
    StatusManager::broadcast_event(
        *v->root, *v->ctx, WidgetEventItem::make<WidgetEventKind::WindowState>(maximized ? 1 : 0), ui_clock_now());
  }
  UiTimer::global().schedule_update_event(
      kGeometryTimerKind, id,
      ev::WindowGeometry{.window = id, .flag = scale_changed ? 1u : 0u, .fallback_scale = scale_to_fixed(scale)});
}

void mark_window_state(AppShared& app, WindowId id, uint8_t flags) {
  std::shared_ptr<WindowState> window = app.window_by_id(id);
  if (!window) return;
  WindowInput& input = window_input(*window);
  bool key_window = false;
  {
    auto w = window->lock.lock();
    std::optional<NativeWindowAnswers> a = ask_native(*w, input);
    if (!a) return;
    w->pending_activity |= flags;
    if (flags & kWindowFocusChanged) key_window = a->key_window;
    if (flags & kWindowMoved) input.inner_position = a->inner_position;
  }
  if (flags & kWindowFocusChanged) {
    input.keyboard.focus_changed_at = ui_clock_now();
    input.keyboard.window_focused = key_window;
  }
  if ((flags & kWindowFocusChanged) && key_window) {
    post_app_event(ev::RunOnApp{[id](kshell::ActiveEventLoop&, AppShared& a) { flush_window_state_now(a, id); }});
  } else {
    UiTimer::global().schedule_update_event(kActivityTimerKind, id, ev::WindowActivity{id});
  }
}

void set_window_modifiers(AppShared& app, WindowId id, KeyModifiers modifiers) {
  std::shared_ptr<WindowState> window = app.window_by_id(id);
  if (!window) return;
  std::shared_ptr<UiView> view = window->lock.lock()->view;
  if (view) view->lock.lock()->ctx->meta.key_modifiers = modifiers;
}

void deliver_to_focused(UiView& view, WidgetEventItem event, uint64_t now) {
  auto v = view.lock.lock();
  std::optional<WidgetEventControl> r = propagate_to_focused(view, *v, event, now);
  // Any answer but passing it on or giving it back says a widget took it.
  if (r && r->code != WidgetEventCode::Proceed && r->code != WidgetEventCode::GiveBack) return;
  offer_top_layer_listener(*v, event, now);
}

void report_resting_pointer(AppShared& app, WindowId id) {
  std::shared_ptr<WindowState> window = app.window_by_id(id);
  if (!window) return;
  {
    auto w = window->lock.lock();
    if (!w->native_window || SDL_GetMouseFocus() != w->native_window->sdl_window()) return;
  }
  int x = 0, y = 0;
  SDL_GetMouseState(&x, &y);
  pointer_moved(*window, window_pointer(*window), static_cast<float>(x), static_cast<float>(y));
}

void handle_window_event(const std::shared_ptr<AppShared>& app, kshell::ActiveEventLoop&, WindowId id,
                         kshell::WindowEvent&& event) {
  std::shared_ptr<WindowState> window = app->window_by_id(id);
  if (!window) return;
  const WindowPointer pointer = window_pointer(*window);
  WindowInput& input = pointer.input;
  std::visit(
      [&](auto&& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, wev::Resized>) {
          const double scale = window->lock.lock()->scale_factor;
          resize_or_rescale_window(*app, id, false, scale);
          mark_window_state(*app, id, kWindowResized);
          refresh_activity(*window);
        } else if constexpr (std::is_same_v<E, wev::Moved>) {
          mark_window_state(*app, id, kWindowMoved);
          refresh_activity(*window);
        } else if constexpr (std::is_same_v<E, wev::CloseRequested>) {
          try {
            std::thread(close_window_owned, app, id).detach();
          } catch (const std::system_error&) {
            klib::fatal("failed to spawn thread");
          }
        } else if constexpr (std::is_same_v<E, wev::Focused>) {
          // The event's own flag is not used: the key window is asked instead.
          mark_window_state(*app, id, kWindowFocusChanged);
          refresh_activity(*window);
        } else if constexpr (std::is_same_v<E, wev::VisibilityChanged>) {
          on_occlusion(app, id, *window, input);
        } else if constexpr (std::is_same_v<E, wev::DisplayChanged>) {
          on_display_changed(*app, id, *window, input);
        } else if constexpr (std::is_same_v<E, wev::Touch>) {
          on_touch(*app, id, *window, pointer, e);
        } else if constexpr (std::is_same_v<E, wev::DroppedFile>) {
          // SDL tells no drop position: the drop lands where the cursor is now.
          std::optional<NativeWindowAnswers> a = ask_native(*window->lock.lock(), input);
          dispatch_to_window(*window, input, wev_item::FileDrop{std::move(e.path), a ? a->cursor : PointF{-1, -1}},
                             ui_clock_now());
        } else if constexpr (std::is_same_v<E, wev::RedrawRequested>) {
          NodeIdentity root = 0;
          {
            auto w = window->lock.lock();
            if (w->view) root = w->root;
          }
          if (root != 0) redraw_window(*app, root);
        } else if constexpr (std::is_same_v<E, wev::CursorMoved>) {
          pointer_moved(*window, pointer, e.x, e.y);
        } else if constexpr (std::is_same_v<E, wev::CursorLeft>) {
          dispatch_to_window(*window, input, wev_item::CursorLeft{}, ui_clock_now());
        } else if constexpr (std::is_same_v<E, wev::MouseInput>) {
          dispatch_to_window(*window, input, wev_item::MouseInput{e.pressed, button_kind(e.button)}, pointer_made_at());
        } else if constexpr (std::is_same_v<E, wev::MouseWheel>) {
          const float sign = e.flipped ? -1.0f : 1.0f;
          dispatch_to_window(*window, input, wev_item::MouseWheel{.dx = e.dx * sign, .dy = e.dy * sign},
                             ui_clock_now());
        } else if constexpr (std::is_same_v<E, wev::KeyInput>) {
          on_key(app, id, *window, input, e);
        } else if constexpr (std::is_same_v<E, wev::TextInput>) {
          on_text(*window, input, std::move(e));
        } else if constexpr (std::is_same_v<E, wev::Preedit>) {
          on_preedit(*window, input, std::move(e));
        }
      },
      std::move(event));
}

}  // namespace kgui
