#include "kshell/event_loop/event_loop.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <deque>
#include <mutex>
#include <utility>

#include <X11/extensions/XInput2.h>

#include <sys/syscall.h>
#include <unistd.h>

#include "kshell/event_loop/input_time.h"

namespace kshell {
namespace {

std::atomic<bool> g_created{false};
std::string g_init_error;

std::optional<WindowEvent> window_event(const SDL_WindowEvent& w) {
  switch (w.event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED: {
      SDL_Window* win = SDL_GetWindowFromID(w.windowID);
      int pw = 0, ph = 0;
      if (win) SDL_GetWindowSizeInPixels(win, &pw, &ph);
      return wev::Resized{uint32_t(std::max(pw, 0)), uint32_t(std::max(ph, 0))};
    }
    case SDL_WINDOWEVENT_MOVED: return wev::Moved{w.data1, w.data2};
    case SDL_WINDOWEVENT_CLOSE: return wev::CloseRequested{};
    case SDL_WINDOWEVENT_FOCUS_GAINED: return wev::Focused{true};
    case SDL_WINDOWEVENT_FOCUS_LOST: return wev::Focused{false};
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_HIDDEN:
    case SDL_WINDOWEVENT_MINIMIZED:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_RESTORED: return wev::VisibilityChanged{};
    case SDL_WINDOWEVENT_DISPLAY_CHANGED: return wev::DisplayChanged{w.data1};
    case SDL_WINDOWEVENT_ENTER: return wev::CursorEntered{};
    case SDL_WINDOWEVENT_LEAVE: return wev::CursorLeft{};
    case SDL_WINDOWEVENT_EXPOSED: return wev::RedrawRequested{};
    default: return std::nullopt;
  }
}

// Finger positions come normalised to the window; the shell reports points.
wev::Touch touch_event(const SDL_TouchFingerEvent& f, wev::Touch::Phase phase) {
  int w = 0, h = 0;
  if (SDL_Window* win = SDL_GetWindowFromID(f.windowID)) SDL_GetWindowSize(win, &w, &h);
  return wev::Touch{phase, f.touchId, f.fingerId, f.x * float(w), f.y * float(h), f.pressure};
}

// The window and event an SDL event stands for, if any.
using TakenEvent = std::optional<std::pair<uint32_t, WindowEvent>>;

// The event built where it is returned: a window event is not moved on its way to the handler.
template <class E>
TakenEvent taken(uint32_t window, E&& event) {
  return TakenEvent(std::in_place, window, std::forward<E>(event));
}

TakenEvent to_window_event(const SDL_Event& e) {
  switch (e.type) {
    case SDL_WINDOWEVENT:
      if (auto we = window_event(e.window)) return taken(e.window.windowID, std::move(*we));
      return std::nullopt;
    case SDL_MOUSEMOTION:
      if (e.motion.which == SDL_TOUCH_MOUSEID) return std::nullopt;
      return taken(e.motion.windowID, wev::CursorMoved{float(e.motion.x), float(e.motion.y)});
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (e.button.which == SDL_TOUCH_MOUSEID) return std::nullopt;
      return taken(e.button.windowID, wev::MouseInput{e.type == SDL_MOUSEBUTTONDOWN, e.button.button, e.button.clicks});
    case SDL_MOUSEWHEEL:
      if (e.wheel.which == SDL_TOUCH_MOUSEID) return std::nullopt;
      return taken(e.wheel.windowID,
                   wev::MouseWheel{e.wheel.preciseX, e.wheel.preciseY, e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED});
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      return taken(e.key.windowID, wev::KeyInput{e.type == SDL_KEYDOWN, e.key.repeat != 0, e.key.keysym.scancode,
                                                 e.key.keysym.sym, e.key.keysym.mod});
    case SDL_TEXTINPUT: return taken(e.text.windowID, wev::TextInput{e.text.text});
    case SDL_TEXTEDITING: return taken(e.edit.windowID, wev::Preedit{e.edit.text, e.edit.start, e.edit.length});
    case SDL_TEXTEDITING_EXT: {
      TakenEvent ev = taken(e.editExt.windowID,
                            wev::Preedit{e.editExt.text ? e.editExt.text : "", e.editExt.start, e.editExt.length});
      SDL_free(e.editExt.text);
      return ev;
    }
    case SDL_FINGERDOWN: return taken(e.tfinger.windowID, touch_event(e.tfinger, wev::Touch::Phase::Started));
    case SDL_FINGERMOTION: return taken(e.tfinger.windowID, touch_event(e.tfinger, wev::Touch::Phase::Moved));
    case SDL_FINGERUP: return taken(e.tfinger.windowID, touch_event(e.tfinger, wev::Touch::Phase::Ended));
    case SDL_DROPFILE: {
      TakenEvent out = taken(e.drop.windowID, wev::DroppedFile{e.drop.file ? e.drop.file : ""});
      SDL_free(e.drop.file);
      return out;
    }
    default: return std::nullopt;
  }
}

// The input clock of the loop (main thread only): the X server's stamp of the last pointer event seen (SDL
// hands each X event over as a window-system message just before the event it makes), and the age of the event
// being handed to a handler.
ServerTimeMap g_server_time;
std::optional<uint32_t> g_pointer_stamp;
uint64_t g_input_age_us = 0;

// Keeps the server's stamp of a pointer button or motion event until the SDL event made of it, which follows
// before the next message. Buttons 4 to 7 are wheel steps, not button events.
void note_window_system_event(const SDL_SysWMmsg* msg) {
  g_pointer_stamp.reset();
  if (msg == nullptr || msg->subsystem != SDL_SYSWM_X11) return;
  const XEvent& x = msg->msg.x11.event;
  const bool button = x.type == ButtonPress || x.type == ButtonRelease;
  if (button && (x.xbutton.button < 4 || x.xbutton.button > 7)) g_pointer_stamp = static_cast<uint32_t>(x.xbutton.time);
  if (x.type == MotionNotify) g_pointer_stamp = static_cast<uint32_t>(x.xmotion.time);
}

// Where the X server sends a window its motion through the input extension instead of core motion events,
// SDL makes the mouse motion before it hands the extension's message over, and the message's stamp lies in data
// freed before the loop reads it. An event watch, called as each message is queued, keeps the stamps of those
// motions, with the place each was made at, until the motion events SDL made of them are handed over.
struct ExtensionMotion {
  int x = 0, y = 0;
  uint32_t stamp = 0;
};
// Main thread only: the watch is called on every thread that queues an event, but X messages are queued only
// by SDL's reading of the display, on the main thread, and the watch touches nothing for other events.
std::deque<ExtensionMotion> g_extension_motions;
constexpr size_t kMaxExtensionMotions = 256;      // motions SDL made nothing of are dropped from the front

int keep_extension_motion(void*, SDL_Event* e) {
  if (e->type != SDL_SYSWMEVENT || e->syswm.msg == nullptr || e->syswm.msg->subsystem != SDL_SYSWM_X11) return 0;
  const XGenericEventCookie& cookie = e->syswm.msg->msg.x11.event.xcookie;
  if (cookie.type != GenericEvent || cookie.evtype != XI_Motion || cookie.data == nullptr) return 0;
  static const int input_opcode = [&] {
    int opcode = -1, event = 0, error = 0;
    return XQueryExtension(cookie.display, "XInputExtension", &opcode, &event, &error) ? opcode : -1;
  }();
  if (cookie.extension != input_opcode) return 0;
  const auto* motion = static_cast<const XIDeviceEvent*>(cookie.data);
  if (g_extension_motions.size() == kMaxExtensionMotions) g_extension_motions.pop_front();
  g_extension_motions.push_back(
      ExtensionMotion{int(motion->event_x), int(motion->event_y), static_cast<uint32_t>(motion->time)});
  return 0;
}

// The stamp of the extension motion that made a mouse motion to (x, y); the motions before it made none.
std::optional<uint32_t> extension_motion_stamp(int x, int y) {
  while (!g_extension_motions.empty()) {
    const ExtensionMotion m = g_extension_motions.front();
    g_extension_motions.pop_front();
    if (m.x == x && m.y == y) return m.stamp;
  }
  return std::nullopt;
}

// The age of the pointer event being handed over, from the stamp noted just before it (for a motion, else from
// the input extension's); 0 without one.
uint64_t pointer_age_us(const SDL_Event& e) {
  std::optional<uint32_t> stamp = std::exchange(g_pointer_stamp, std::nullopt);
  if (!stamp && e.type == SDL_MOUSEMOTION) stamp = extension_motion_stamp(e.motion.x, e.motion.y);
  return stamp ? g_server_time.age_ms(*stamp, SDL_GetTicks64()) * 1000 : 0;
}

}  // namespace

bool LoopWaker::wake() {
  if (closed()) return false;
  // A wake already queued covers this one: the loop clears the flag before it drains, so whatever was pushed
  // before this read is seen by that drain. Reading first keeps busy posters off the flag's cache line.
  if (pending_.load(std::memory_order_seq_cst) || pending_.exchange(true, std::memory_order_seq_cst)) return true;
  SDL_Event e{};
  e.type = event_type_;
  // A full SDL queue cannot lose the wake for good: the flag stays set only while an event is queued.
  if (SDL_PushEvent(&e) != 1) pending_.store(false, std::memory_order_release);
  return !closed();
}

bool EventLoop::on_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

uint64_t current_input_age_us() { return g_input_age_us; }

namespace {

// Whether an event of `type` matching `wanted` waits in SDL's queue, after the window system's pending input
// was read into it.
template <class Wanted>
bool mouse_event_waiting(uint32_t type, Wanted wanted) {
  SDL_PumpEvents();
  SDL_Event waiting[64];
  const int n = SDL_PeepEvents(waiting, 64, SDL_PEEKEVENT, type, type);
  for (int i = 0; i < n; ++i) {
    if (wanted(waiting[i])) return true;
  }
  return false;
}

}  // namespace

bool pointer_release_waiting(uint8_t button) {
  return mouse_event_waiting(SDL_MOUSEBUTTONUP, [&](const SDL_Event& e) {
    return e.button.button == button && e.button.which != SDL_TOUCH_MOUSEID;
  });
}

bool pointer_motion_waiting() {
  return mouse_event_waiting(SDL_MOUSEMOTION, [](const SDL_Event& e) { return e.motion.which != SDL_TOUCH_MOUSEID; });
}

std::string EventLoop::init_error() { return g_init_error; }

std::expected<EventLoop, EventLoop::CreateError> EventLoop::create() {
  if (!on_main_thread()) return std::unexpected(CreateError::NotMainThread);
  if (g_created.exchange(true)) return std::unexpected(CreateError::RecreationAttempt);
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // Touches and mouse stay apart: no mouse events made from fingers, no touches made from the mouse.
  SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
  SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    g_init_error = SDL_GetError();
    g_created = false;
    return std::unexpected(CreateError::InitFailed);
  }
  // The window system's own messages carry the X server's stamps of pointer button events.
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  SDL_AddEventWatch(keep_extension_motion, nullptr);
  uint32_t type = SDL_RegisterEvents(1);
  return EventLoop(std::shared_ptr<LoopWaker>(new LoopWaker(type)));
}

EventLoop::~EventLoop() {
  if (waker_) waker_->closed_.store(true, std::memory_order_release);
}

std::expected<std::shared_ptr<Window>, std::string> ActiveEventLoop::create_window(const WindowAttributes& attrs) {
  auto w = Window::create(attrs);
  if (!w) return std::unexpected(std::move(w.error()));
  return std::shared_ptr<Window>(std::move(*w));
}

int ActiveEventLoop::display_count() const { return SDL_GetNumVideoDisplays(); }

void EventLoop::run(EventHandler& handler) {
  ActiveEventLoop active;
  handler.on_resumed(active);
  SDL_Event e;
  while (!active.exiting()) {
    // On X11, SDL sleeps in poll() on its display connection, and a wake from another thread reaches it as a
    // message through the X server. That holds only while no other thread reads SDL's connection: the GPU
    // layer presents through a connection of its own (kgpu's window surfaces).
    if (!SDL_WaitEvent(&e)) continue;
    do {
      if (e.type == waker_->event_type_) {
        waker_->pending_.store(false, std::memory_order_seq_cst);
        handler.on_user_wake(active);
      } else if (e.type == SDL_APP_LOWMEMORY) {
        handler.on_memory_warning(active);
      } else if (e.type == SDL_APP_WILLENTERBACKGROUND) {
        handler.on_suspended(active);
      } else if (e.type == SDL_SYSWMEVENT) {
        note_window_system_event(e.syswm.msg);
      } else if (auto we = to_window_event(e)) {
        const bool pointer = e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP || e.type == SDL_MOUSEMOTION;
        g_input_age_us = pointer ? pointer_age_us(e) : 0;
        handler.on_window_event(active, we->first, std::move(we->second));
        g_input_age_us = 0;
      }
    } while (!active.exiting() && SDL_PollEvent(&e));
  }
  waker_->closed_.store(true, std::memory_order_release);
  handler.on_loop_exiting(active);
}

}  // namespace kshell
