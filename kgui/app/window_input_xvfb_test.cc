// Pointer input on a real window under Xvfb, through the shell's loop into a widget tree: SDL events pushed
// into SDL's queue, then a move and a click made by the X server's test extension. Each run happens in a child
// process, because the event loop is made once per process.

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kgui/app/app_main.h"
#include "kgui/app/create_window_gpu.h"
#include "kgui/app/event_loop.h"
#include "kgui/app/exit_callbacks.h"
#include "kgui/app/post_app_event.h"
#include "kgui/testing/pinned_libraries.h"
#include "kgui/testing/test_widget.h"

// Last: Xlib's macros (None, True, ...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace kgui {
namespace {

// The gestures the root widget got, as names, shared with the launch thread that waits for them.
struct GestureLog {
  std::mutex mutex;
  std::vector<std::string> names;

  void add(const RecognizedGesture& g) {
    std::string name;
    if (const auto* b = std::get_if<gesture::MouseButton>(&g.ty)) {
      name = b->state == 0 ? "press" : "release";
    } else if (const auto* t = std::get_if<gesture::RawTap>(&g.ty)) {
      name = "RawTap" + std::to_string(t->tap_idx);
    } else if (std::holds_alternative<gesture::Tap>(g.ty)) {
      name = "Tap";
    } else {
      return;
    }
    std::lock_guard lock(mutex);
    names.push_back(name);
  }
  // Waits (at most 5 s) until a Tap arrived; returns the names so far (after "no tap:" when none came) and forgets
  // them.
  std::string wait_for_tap() {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard lock(mutex);
        if (!names.empty() && names.back() == "Tap") {
          std::string out;
          for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
          names.clear();
          return out;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard lock(mutex);
    std::string out = "no tap:";
    for (const std::string& n : names) out += " " + n;
    names.clear();
    return out;
  }
};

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
    auto log = std::make_shared<GestureLog>();
    auto window = create_window_gpu(app, {.attributes = {.title = "input", .inner_size = {200, 120}},
                                          .root = [log] {
                                            auto root = std::make_unique<testing::TestWidget>("root");
                                            root->size = {1000, 1000};  // the whole window
                                            root->node.add_interest(UiNodeInterest::GESTURES);
                                            root->answer = [log](testing::TestWidget&, BoxedWidgetEvent e) {
                                              if (auto* g = e.item.get<13>()) log->add(*g->gesture);
                                              return WidgetEventControl::stop();
                                            };
                                            return root;
                                          }});
    if (!window) {
      std::fprintf(stderr, "failed: %s\n", window.error().c_str());
      std::exit(2);
    }
    WindowState& state = **window;
    // Hit rectangles exist once the first frame was made.
    for (int i = 0; i < 1000 && state.lock.lock()->last_frame_start == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    testing::pin_loaded_libraries();
    std::shared_ptr<kshell::Window> native = state.lock.lock()->native_window;
    const auto sdl_id = static_cast<uint32_t>(native->id());

    push_mouse(sdl_id, SDL_MOUSEMOTION, 40, 30);
    push_mouse(sdl_id, SDL_MOUSEBUTTONDOWN, 40, 30);
    push_mouse(sdl_id, SDL_MOUSEBUTTONUP, 40, 30);
    std::fprintf(stderr, "pushed: %s\n", log->wait_for_tap().c_str());

    // The X server's pointer is shared with the tests running beside this one, and another test's window (one
    // covers the whole screen) may lie over this one when the click is made and take it: the window is raised
    // and clicked again, at most five times.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) std::exit(3);
    std::string xtest;
    for (int attempt = 0; attempt < 5; ++attempt) {
      // Far from the first tap and after the double-tap time: a new run of taps.
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      int x = 0, y = 0;
      (void)run_on_main_thread([&] {
        SDL_RaiseWindow(native->sdl_window());
        SDL_GetWindowPosition(native->sdl_window(), &x, &y);
      })->wait();
      XTestFakeMotionEvent(display, -1, x + 150, y + 80, 0);
      XFlush(display);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      XTestFakeButtonEvent(display, 1, True, 0);
      XTestFakeButtonEvent(display, 1, False, 0);
      XFlush(display);
      xtest = log->wait_for_tap();
      if (!xtest.starts_with("no tap")) break;
    }
    std::fprintf(stderr, "xtest: %s\n", xtest.c_str());
    XCloseDisplay(display);
    close_window_owned(app, state.window_id);
  }
};

TEST(WindowInputXvfb, PushedEventsAndAnXTestClickReachTheWidgetAsTaps) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        block_sigint();
        start_app(std::make_shared<PointerApp>(), {});
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "pushed: press release RawTap0 Tap\nxtest: press release RawTap0 Tap\n");
}

}  // namespace
}  // namespace kgui
