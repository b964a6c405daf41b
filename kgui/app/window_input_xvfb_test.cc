// Input on a real window under Xvfb, through the shell's loop into a widget tree: SDL pointer events pushed
// into SDL's queue, then a move and a click made by the X server's test extension; a drag made the same way on a
// slider in a scroll box; a Ctrl+Z key pushed to the focused widget; text typed into a field that takes no
// input-method compositions, after an Escape ended its focus. Each run happens in a child process,
// because the event loop is made once per process, on a display of its own.

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kgui/app/app_main.h"
#include "kgui/app/create_window_gpu.h"
#include "kgui/app/event_loop.h"
#include "kgui/app/exit_callbacks.h"
#include "kgui/app_event/post_app_event.h"
#include "kgui/app_event/run_on_main.h"
#include "kgui/testing/test_widget.h"
#include "kgui/testing/window_under_x.h"
#include "kgui/text/text_edit_ev_manager/text_edit_ev_manager.h"
#include "kgui/ui/ui_view/ui_view.h"
#include "kgui/ui/ui_widgets/bar_widgets/slider.h"
#include "kgui/ui/ui_widgets/scroll_containers/scroll_box.h"
#include "kgui/ui/ui_widgets/ui_texts/text_field.h"

// Last: Xlib's macros (None, True, ...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace kgui::window_input_xvfb_test {
namespace {

// What the root widget got, as names, shared with the launch thread that waits for them.
struct EventLog {
  std::mutex mutex;
  std::vector<std::string> names;

  void add(std::string name) {
    std::lock_guard lock(mutex);
    names.push_back(std::move(name));
  }
  // Waits (at most 5 s) until `last` arrived; returns the names so far (after "no <last>:" when it did not come)
  // and forgets them.
  std::string wait_for(const std::string& last) {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard lock(mutex);
        if (!names.empty() && names.back() == last) {
          std::string out;
          for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
          names.clear();
          return out;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard lock(mutex);
    std::string out = "no " + last + ":";
    for (const std::string& n : names) out += " " + n;
    names.clear();
    return out;
  }
};

// The gestures a tap is made of, by name; others are left out.
std::optional<std::string> gesture_name(const RecognizedGesture& g) {
  if (const auto* b = std::get_if<gesture::MouseButton>(&g.ty)) return b->state == 0 ? "press" : "release";
  if (const auto* t = std::get_if<gesture::RawTap>(&g.ty)) return "RawTap" + std::to_string(t->tap_idx);
  if (std::holds_alternative<gesture::Tap>(g.ty)) return "Tap";
  return std::nullopt;
}

void push_mouse(uint32_t window, uint32_t type, int x, int y) {
  SDL_Event e{};
  e.type = type;
  if (type == SDL_MOUSEMOTION) {
    e.motion.windowID = window;
    e.motion.x = x;
    e.motion.y = y;
  } else {
    e.button.windowID = window;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
  }
  SDL_PushEvent(&e);
}

class PointerApp final : public App {
 public:
  void init(const std::shared_ptr<AppShared>& app, bool) override {
    auto log = std::make_shared<EventLog>();
    auto window = create_window_gpu(app, {.attributes = {.title = "input", .inner_size = {200, 120}}, .root = [log] {
                                            auto root = std::make_unique<testing::TestWidget>("root");
                                            root->size = {1000, 1000};  // the whole window
                                            root->node.add_interest(UiNodeInterest::GESTURES);
                                            root->answer = [log](testing::TestWidget&, BoxedWidgetEvent e) {
                                              if (auto* g = e.item.get<WidgetEventKind::Gesture>()) {
                                                if (auto name = gesture_name(*g->gesture)) log->add(*name);
                                              }
                                              return WidgetEventControl::stop();
                                            };
                                            return root;
                                          }});
    WindowState& state = testing::first_frame_or_exit(window);
    std::shared_ptr<kshell::Window> native = state.lock.lock()->native_window;
    const auto sdl_id = static_cast<uint32_t>(native->id());

    push_mouse(sdl_id, SDL_MOUSEMOTION, 40, 30);
    push_mouse(sdl_id, SDL_MOUSEBUTTONDOWN, 40, 30);
    push_mouse(sdl_id, SDL_MOUSEBUTTONUP, 40, 30);
    std::fprintf(stderr, "pushed: %s\n", log->wait_for("Tap").c_str());

    // The display is the test's own: no other window lies over this one.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) std::exit(3);
    // Far from the first tap and after the double-tap time: a new run of taps.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    int x = 0, y = 0;
    (void)run_on_main_thread([&] { SDL_GetWindowPosition(native->sdl_window(), &x, &y); })->wait();
    XTestFakeMotionEvent(display, -1, x + 150, y + 80, 0);
    XFlush(display);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    XTestFakeButtonEvent(display, 1, True, 0);
    XTestFakeButtonEvent(display, 1, False, 0);
    XFlush(display);
    const std::string xtest = log->wait_for("Tap");
    std::fprintf(stderr, "xtest: %s\n", xtest.c_str());
    XCloseDisplay(display);
    close_window_owned(app, state.window_id);
  }
};

TEST(WindowInputXvfb, PushedEventsAndAnXTestClickReachTheWidgetAsTaps) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(testing::run_app_on_own_display(std::make_shared<PointerApp>()), ::testing::ExitedWithCode(0),
              "pushed: press release RawTap0 Tap\nxtest: press release RawTap0 Tap\n");
}

// What the slider offered its owner: each value with its `done` flag, shared with the launch thread.
struct SliderLog {
  std::mutex mutex;
  std::vector<std::pair<float, bool>> changes;

  // Waits (at most 5 s) for a final value; the last one offered, or none.
  std::optional<float> wait_done() {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard lock(mutex);
        if (!changes.empty() && changes.back().second) return changes.back().first;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }
  size_t moves() {
    std::lock_guard lock(mutex);
    size_t n = 0;
    for (const auto& c : changes) n += !c.second;
    return n;
  }
};

// A slider in a vertical scroll box filling the window, dragged by the X server's test extension: pressed near
// its left end, moved in 40 steps of (6, 2) device pixels 15 ms apart, released. The value follows the pointer
// and the final one is where the pointer was released, not where it was pressed. With `busy`, the main thread
// is kept busy for 400 ms from just after the press, so that the long-press timeout falls due while the first
// moves wait unread (and the release is not made yet): the drag must still start.
class SliderDragApp final : public App {
 public:
  explicit SliderDragApp(bool busy) : busy_(busy) {}

  void init(const std::shared_ptr<AppShared>& app, bool) override {
    auto log = std::make_shared<SliderLog>();
    auto slider = std::make_shared<Slider*>(nullptr);
    auto window = create_window_gpu(
        app, {.attributes = {.title = "drag", .inner_size = {400, 120}}, .root = [log, slider] {
                SliderProps props;
                props.progress = 0;
                props.on_change = [log](float now, float, bool done, Slider&, UiWidgetAncestors&, UiContext&) {
                  std::lock_guard lock(log->mutex);
                  log->changes.emplace_back(now, done);
                  return true;
                };
                auto boxed = Slider::new_boxed(std::move(props));
                *slider = boxed.as_any().downcast<Slider>();
                ScrollBoxProps scroll;
                scroll.child = std::move(boxed);
                return std::make_unique<ScrollBoxV>(std::move(scroll));
              }});
    WindowState& state = testing::first_frame_or_exit(window);
    std::shared_ptr<kshell::Window> native = state.lock.lock()->native_window;
    std::shared_ptr<UiView> view = state.lock.lock()->view;
    Rect rect;
    float scale = 1;
    int x = 0, y = 0;
    (void)run_on_main_thread([&] {
      rect = (*slider)->st.rect;
      scale = view->lock.lock()->ctx->meta.scale;
      SDL_GetWindowPosition(native->sdl_window(), &x, &y);
    })->wait();
    if (!(rect.right - rect.left > 300)) std::exit(6);

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) std::exit(3);
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(15)); };
    int px = x + static_cast<int>((rect.left + 20) * scale);
    int py = y + static_cast<int>((rect.top + rect.bottom) / 2 * scale);
    XTestFakeMotionEvent(display, -1, px, py, 0);
    XFlush(display);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    XTestFakeButtonEvent(display, 1, True, 0);
    XFlush(display);
    if (busy_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      run_or_post_on_main([] { std::this_thread::sleep_for(std::chrono::milliseconds(400)); });
    }
    for (int i = 0; i < 40; ++i) {
      pause();
      px += 6;
      py += 2;
      XTestFakeMotionEvent(display, -1, px, py, 0);
      XFlush(display);
    }
    pause();
    XTestFakeButtonEvent(display, 1, False, 0);
    XFlush(display);
    const std::optional<float> done = log->wait_done();
    XCloseDisplay(display);
    const float want = ((px - x) / scale - rect.left) / (rect.right - rect.left);
    std::fprintf(stderr, "moved while dragged: %s\n", log->moves() >= 2 ? "yes" : "no");
    if (!done) {
      std::fprintf(stderr, "no final value\n");
    } else {
      std::fprintf(stderr, "final value %s\n",
                   std::abs(*done - want) < 0.01f ? "where released"
                   : *done < 0.1f                 ? "where pressed"
                                                  : "elsewhere");
    }
    close_window_owned(app, state.window_id);
  }

 private:
  bool busy_;
};

TEST(WindowInputXvfb, AnXTestDragMovesASliderInAScrollBoxToWhereThePointerWasReleased) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool busy : {false, true}) {
    SCOPED_TRACE(busy ? "busy main thread" : "idle main thread");
    EXPECT_EXIT(testing::run_app_on_own_display(std::make_shared<SliderDragApp>(busy)), ::testing::ExitedWithCode(0),
                "moved while dragged: yes\nfinal value where released\n");
  }
}

void push_key(uint32_t window, bool down, SDL_Scancode scancode, SDL_Keycode sym, uint16_t mod) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = window;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = scancode;
  e.key.keysym.sym = sym;
  e.key.keysym.mod = mod;
  SDL_PushEvent(&e);
}

// A window whose root widget takes the focus and names what the text key bindings make of each key press.
class KeyApp final : public App {
 public:
  void init(const std::shared_ptr<AppShared>& app, bool) override {
    auto log = std::make_shared<EventLog>();
    auto root_node = std::make_shared<UiNode>();
    auto window =
        create_window_gpu(app, {.attributes = {.title = "keys", .inner_size = {200, 120}}, .root = [log, root_node] {
                                  auto root = std::make_unique<testing::TestWidget>("root");
                                  root->node.add_interest(UiNodeInterest::KEYS);
                                  *root_node = root->node;
                                  root->answer = [log](testing::TestWidget&, BoxedWidgetEvent e) {
                                    if (auto* key = e.item.get<WidgetEventKind::Key>(); key && *key) {
                                      const bool pressed = (*key)->state == KeyState::Pressed;
                                      const bool undo = shortcut_from_key_event(**key).kind == TextEditCmdKind::Undo;
                                      log->add(!pressed ? "up" : undo ? "Undo" : "other");
                                    }
                                    return WidgetEventControl::stop();
                                  };
                                  return root;
                                }});
    WindowState& state = testing::first_frame_or_exit(window);
    std::shared_ptr<kshell::Window> native = state.lock.lock()->native_window;
    const auto sdl_id = static_cast<uint32_t>(native->id());
    root_node->request_focus();
    post_app_event(ev::RequestStatusPass{state.lock.lock()->root});

    if (!testing::take_keyboard_focus(state)) std::fprintf(stderr, "no keyboard focus\n");
    push_key(sdl_id, true, SDL_SCANCODE_Z, SDLK_z, KMOD_LCTRL);
    push_key(sdl_id, false, SDL_SCANCODE_Z, SDLK_z, KMOD_LCTRL);
    const std::string keys = log->wait_for("up");
    std::fprintf(stderr, "keys: %s\n", keys.c_str());
    close_window_owned(app, state.window_id);
  }
};

TEST(WindowInputXvfb, APushedCtrlZReachesTheFocusedWidgetAsUndo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(testing::run_app_on_own_display(std::make_shared<KeyApp>()), ::testing::ExitedWithCode(0),
              "keys: Undo up\n");
}

// A field that takes no compositions (the input method off), clicked and typed into by xdotool; Escape ends its
// focus, which stops the window's text input; clicked again, it must get typed text again.
class NoImeFieldApp final : public App {
 public:
  void init(const std::shared_ptr<AppShared>& app, bool) override {
    auto text = std::make_shared<EventLog>();
    TextField* field = nullptr;
    auto window = create_window_gpu(app, {.attributes = {.title = "no ime", .inner_size = {300, 60}}, .root = [text, &field] {
                                            TextFieldProps props;
                                            props.ime_disabled = true;
                                            props.on_change = [text](std::string_view t, TextOnChangeFrom) {
                                              text->add(std::string(t));
                                            };
                                            auto f = std::make_unique<TextField>(std::move(props));
                                            field = f.get();
                                            return f;
                                          }});
    WindowState& state = testing::first_frame_or_exit(window);
    if (!testing::take_keyboard_focus(state)) std::fprintf(stderr, "no keyboard focus\n");
    std::shared_ptr<kshell::Window> native = state.lock.lock()->native_window;
    std::shared_ptr<UiView> view = state.lock.lock()->view;
    int x = 0, y = 0;
    (void)run_on_main_thread([&] {
      auto v = view->lock.lock();
      const float scale = v->ctx->meta.scale;
      SDL_GetWindowPosition(native->sdl_window(), &x, &y);
      x += static_cast<int>((field->st.rect.left + field->st.rect.right) / 2 * scale);
      y += static_cast<int>((field->st.rect.top + field->st.rect.bottom) / 2 * scale);
    })->wait();
    // A click on the field's middle, then 600 ms: the field focused, and the next click no double click.
    const std::string click =
        "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.1 click 1 sleep 0.6 && ";
    (void)std::system((click + "xdotool type --delay 40 0").c_str());
    std::fprintf(stderr, "first: %s\n", text->wait_for("0").c_str());
    // Escape, then 600 ms for the focus to end.
    (void)std::system(("xdotool key Escape sleep 0.6 && " + click + "xdotool type --delay 40 bra").c_str());
    std::fprintf(stderr, "again: %s\n", text->wait_for("0bra").c_str());
    close_window_owned(app, state.window_id);
  }
};

TEST(WindowInputXvfb, AFieldWithoutInputMethodGetsTypedTextAfterEscapeEndedItsFocus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(testing::run_app_on_own_display(std::make_shared<NoImeFieldApp>()), ::testing::ExitedWithCode(0),
              "first: 0\nagain: 0b 0br 0bra\n");
}

}  // namespace
}  // namespace kgui::window_input_xvfb_test
