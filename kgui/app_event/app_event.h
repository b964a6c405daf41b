#pragma once

// AppEvent: the one message through which any thread hands work to the main thread.
//
//   kgui::post_app_event(kgui::AppEvent(kgui::ev::RequestStatusPass{root_id}));
//   kgui::post_app_event(kgui::AppEvent(kgui::ev::RunOnApp{[](auto& loop, kgui::AppShared& app) { ... }}));
//
// An event is a tagged value (tags 0 to 36, `tag()` is the index of its payload type in `AppEventPayload`),
// moved into the event loop's queue or into the UI timer and moved out again by `handle_app_event` on the main
// thread, one at a time, in posting order per posting thread.
//
// A window is named either by its window id (the shell's u64) or by the identity of its view's root node
// (`NodeIdentity`), never by a reference: an event that meets no window when it is handled is dropped, and an
// owned closure is then called with nothing (tags 2, 3 and 4) so that its owner can release what it holds.
//
// Pitfalls:
// - Closures of tags 2 and 4 run under the application, window and view locks (and, for tag 2, the context
//   cell's lock): they must neither take those locks nor wait for the main thread.
// - Dropping an event drops its closures unrun; code that waits for a closure's result must learn of the drop
//   from the closure's destruction (see `run_on_main_thread`).
//
// Types owned by the widget core and the window services (`UiNode`, `UiWidget`, `UiContextMeta`,
// `KeyboardEvent` ...) appear here only by shared pointer or pointer, so this header needs their declarations
// alone.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "kgui/app_event/recognized_gesture.h"
#include "kgui/app_event/window_ids.h"
#include "klib/sync/locks/tiny_lock.h"
#include "klib/task/poll.h"
#include "kshell/event_loop/event_loop.h"

namespace kgui {

class AppShared;
struct WindowState;
class UiNode;
class UiWidget;
class UiWidgetAncestors;
class UiContext;
class UiContextMeta;
struct KeyboardEvent;
class AppEvent;

// The application as the closures of `RunOnApp` and `RunOnWindow` receive it; they take it as `AppShared&`.
// A reference wrapper rather than `AppShared&` because this header knows `AppShared` by its declaration only,
// and g++ 12's `std::move_only_function` takes the size of every parameter's type, references included.
using AppRef = std::reference_wrapper<AppShared>;

// A rectangle in logical units.
struct RectF {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  friend bool operator==(const RectF&, const RectF&) = default;
};

// The poster's waiting side of a layer request (tags 14 and 16). The poster sets `state` to its waiting value
// (kLayerWaiting for a layer, kTopItemWaiting for a top-layer item) before posting and awaits a change; the
// handler calls `complete` with 1 once the widget is in place, or with 0 when the window is gone.
inline constexpr uint8_t kLayerWaiting = 2;
inline constexpr uint8_t kTopItemWaiting = 4;
class LayerCompletion {
 public:
  explicit LayerCompletion(uint8_t waiting_state) : state_(waiting_state) {}
  uint8_t state() const { return state_.load(std::memory_order_acquire); }
  // Registers `w` to be woken by `complete`; returns false (and keeps no waker) when already completed.
  bool add_waker(const klib::Waker& w, uint8_t waiting_state);
  // Stores `state` and wakes every registered waker once.
  void complete(uint8_t state);

 private:
  std::atomic<uint8_t> state_;
  // Guards the waker list; never held while waking.
  klib::TinyLock<std::vector<klib::Waker>> wakers_;
};

// A widget handed to a window's layers: the poster keeps no other reference; the handler takes the widget out
// exclusively (`take`).
class LayerSlot {
 public:
  LayerSlot(std::shared_ptr<UiWidget> widget, std::shared_ptr<LayerCompletion> completion)
      : widget_(std::move(widget)), completion_(std::move(completion)) {}
  // The widget, once; nothing on a second take.
  std::shared_ptr<UiWidget> take() { return std::move(*widget_.lock()); }
  const std::shared_ptr<LayerCompletion>& completion() const { return completion_; }

 private:
  klib::TinyLock<std::shared_ptr<UiWidget>> widget_;
  std::shared_ptr<LayerCompletion> completion_;
};

// What a widget closure (tag 4) is called with when its widget was found.
struct WidgetCallArgs {
  UiWidget& widget;
  UiWidgetAncestors& ancestors;
  UiContext& ctx;
};

// The payload of a node event (tag 25): ask an enclosing widget to bring a rectangle of the target into view.
struct NodeEventData {
  uint32_t flags = 0;
  RectF rect;
};

namespace ev {

struct Exit {};
struct RunOnApp {
  std::move_only_function<void(kshell::ActiveEventLoop&, AppRef)> f;
};
struct RunOnContext {
  NodeIdentity root = 0;
  // Called with the window's context meta, locked; nullptr when no window has that root.
  std::move_only_function<void(UiContextMeta*)> f;
};
struct RunOnWindow {
  NodeIdentity root = 0;
  // Called with no lock held; the window state is empty when no window has that root.
  std::move_only_function<void(AppRef, std::shared_ptr<WindowState>)> f;
};
struct RunOnWidget {
  std::shared_ptr<UiNode> target;
  // Called right after the target widget's `on_update`; nullptr when the widget was not found.
  std::move_only_function<void(const WidgetCallArgs*)> f;
};
struct RefreshFrameTiming {
  WindowId window = 0;
};
struct Redraw {
  NodeIdentity root = 0;
};
struct ProcessWindowEvents {
  WindowId window = 0;
};
struct ScheduleRender {
  NodeIdentity root = 0;
};
struct SetContextFlags {
  uint8_t flags = 0;
  NodeIdentity root = 0;
};
struct RenderRefresh {
  NodeIdentity root = 0;
};
struct ImmediateFrame {
  NodeIdentity root = 0;
  std::shared_ptr<UiNode> node;  // the node that asked, if any
};
struct RequestStatusPass {
  NodeIdentity root = 0;
};
struct StatusPass {
  NodeIdentity root = 0;
};
struct PushLayer {
  NodeIdentity root = 0;
  std::shared_ptr<LayerSlot> slot;
};
struct RemoveLayer {
  NodeIdentity root = 0;
  NodeIdentity layer_node = 0;
};
struct PushTopItem {
  NodeIdentity root = 0;
  std::shared_ptr<LayerSlot> slot;
};
struct RemoveTopItem {
  NodeIdentity root = 0;
  NodeIdentity item_node = 0;
};
struct AnimationTick {
  uint64_t time_us = 0;
};
struct WindowGesture {
  WindowId window = 0;
  RecognizedGesture gesture;
};
struct PressTimeout {
  WindowId window = 0;
  uint64_t source = 0;
  RecognizedGesture gesture;
};
struct ImeCursorArea {
  RectF area;  // logical units
  NodeIdentity root = 0;
};
struct ImeAllowed {
  NodeIdentity root = 0;
  bool allowed = false;
};
struct LanguageChanged {};
struct RefreshAllContexts {};
struct NodeEvent {
  std::shared_ptr<UiNode> target;
  NodeEventData data;
};
struct AfterFrame {
  NodeIdentity root = 0;
  std::unique_ptr<AppEvent> event;  // never empty once posted

  AfterFrame(NodeIdentity root, AppEvent event);
  AfterFrame(AfterFrame&&) noexcept;
  AfterFrame& operator=(AfterFrame&&) noexcept;
  ~AfterFrame();
};
struct WindowGeometry {
  WindowId window = 0;
  uint32_t flag = 0;
  uint32_t fallback_scale = 0;  // 1/1024 units
};
struct WindowActivity {
  WindowId window = 0;
};
struct SetTheme {
  uint8_t theme = 0;  // 0 light, 1 dark, 2 follow the system
  NodeIdentity root = 0;
};
struct SetUiScale {
  NodeIdentity root = 0;
  uint32_t scale = 0;  // 1/1024 units
};
struct FocusedKey {
  WindowId window = 0;
  std::shared_ptr<const KeyboardEvent> key;
};
struct Ignored {
  NodeIdentity root = 0;
  uint32_t kind = 0;
  std::vector<uint8_t> bytes;
  uint8_t marker = 0;
};
struct NodeReleased {
  std::shared_ptr<UiNode> node;
};
struct ClearFocus {
  NodeIdentity root = 0;
};
struct SetObscuredArea {
  WindowId window = 0;
  RectF area;
};
struct ClearObscuredArea {
  WindowId window = 0;
};

}  // namespace ev

// The payload types in tag order: the index of a type is its tag.
using AppEventPayload =
    std::variant<ev::Exit, ev::RunOnApp, ev::RunOnContext, ev::RunOnWindow, ev::RunOnWidget, ev::RefreshFrameTiming,
                 ev::Redraw, ev::ProcessWindowEvents, ev::ScheduleRender, ev::SetContextFlags, ev::RenderRefresh,
                 ev::ImmediateFrame, ev::RequestStatusPass, ev::StatusPass, ev::PushLayer, ev::RemoveLayer,
                 ev::PushTopItem, ev::RemoveTopItem, ev::AnimationTick, ev::WindowGesture, ev::PressTimeout,
                 ev::ImeCursorArea, ev::ImeAllowed, ev::LanguageChanged, ev::RefreshAllContexts, ev::NodeEvent,
                 ev::AfterFrame, ev::WindowGeometry, ev::WindowActivity, ev::SetTheme, ev::SetUiScale, ev::FocusedKey,
                 ev::Ignored, ev::NodeReleased, ev::ClearFocus, ev::SetObscuredArea, ev::ClearObscuredArea>;

static_assert(std::variant_size_v<AppEventPayload> == 37);

class AppEvent {
 public:
  template <class T>
  requires std::is_constructible_v<AppEventPayload, T&&> &&
      (!std::is_same_v<std::remove_cvref_t<T>, AppEvent>)AppEvent(T&& payload)
      : payload_(std::forward<T>(payload)) {}  // NOLINT: implicit on purpose
  AppEvent(AppEvent&&) noexcept = default;
  AppEvent& operator=(AppEvent&&) noexcept = default;

  uint8_t tag() const { return static_cast<uint8_t>(payload_.index()); }
  AppEventPayload& payload() { return payload_; }
  const AppEventPayload& payload() const { return payload_; }
  // The payload of type T, or nullptr when the event holds another kind.
  template <class T>
  T* get() {
    return std::get_if<T>(&payload_);
  }

 private:
  AppEventPayload payload_;
};

namespace detail {
template <class T, class V>
struct PayloadIndex;
template <class T, class... Ts>
struct PayloadIndex<T, std::variant<Ts...>> {
  static constexpr uint8_t value = [] {
    constexpr bool hits[] = {std::is_same_v<T, Ts>...};
    for (uint8_t i = 0; i < sizeof...(Ts); ++i)
      if (hits[i]) return i;
    return uint8_t{0xff};
  }();
  static_assert(value != 0xff, "not an AppEvent payload type");
};
}  // namespace detail

// The tag of a payload type: `app_event_tag<ev::StatusPass>` is 13.
template <class T>
inline constexpr uint8_t app_event_tag = detail::PayloadIndex<T, AppEventPayload>::value;

}  // namespace kgui
