// The wheel on a real window under Xvfb: buttons 4 and 5 made by xdotool reach SDL as wheel events and scroll a
// long column in a scroll box, and the thumb follows. The run happens in a child process, because the event
// loop is made once per process, on a display of its own.

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "kgui/app/app_main.h"
#include "kgui/app/create_window_gpu.h"
#include "kgui/app/event_loop.h"
#include "kgui/app/exit_callbacks.h"
#include "kgui/app_event/post_app_event.h"
#include "kgui/testing/rule_leaf.h"
#include "kgui/testing/window_under_x.h"
#include "kgui/ui/ui_widgets/scroll_containers/scroll_box.h"

namespace kgui::scroll_box_xvfb_test {
namespace {

struct Seen {
  float scroll_pos = 0;
  Rect thumb;
};

class WheelApp final : public App {
 public:
  void init(const std::shared_ptr<AppShared>& app, bool) override {
    auto box = std::make_shared<ScrollBoxV*>(nullptr);
    auto window = create_window_gpu(app, {.attributes = {.title = "wheel", .inner_size = {200, 120}}, .root = [box] {
                                            auto [child, leaf] = testing::boxed_leaf({}, Size{200, 2000});
                                            leaf->color = Color{40, 90, 160, 255};
                                            ScrollBoxProps props;
                                            props.child = std::move(child);
                                            auto root = std::make_unique<ScrollBoxV>(std::move(props));
                                            *box = root.get();
                                            return root;
                                          }});
    WindowState& state = testing::first_frame_or_exit(window);
    std::shared_ptr<kshell::Window> native = state.lock.lock()->native_window;
    auto seen = [&] {
      Seen s;
      (void)run_on_main_thread([&] { s = Seen{(*box)->st.scroll_pos, (*box)->st.thumb_rect}; })->wait();
      return s;
    };
    // Clicks `button` three times over the window, waits (at most 2 s) until the position moved the wanted way,
    // then for the motion to settle.
    auto wheel = [&](int button, auto moved) {
      int x = 0, y = 0;
      (void)run_on_main_thread([&] { SDL_GetWindowPosition(native->sdl_window(), &x, &y); })->wait();
      const Seen before = seen();
      const std::string cmd =
          fmt::format("xdotool mousemove {} {} click --repeat 3 --delay 30 {}", x + 60, y + 60, button);
      if (std::system(cmd.c_str()) != 0) std::exit(4);
      for (int i = 0; i < 200 && !moved(before, seen()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the smoothing's end
      return seen();
    };
    const Seen start = seen();
    const Seen down = wheel(5, [](const Seen& a, const Seen& b) { return b.scroll_pos > a.scroll_pos; });
    const Seen up = wheel(4, [](const Seen& a, const Seen& b) { return b.scroll_pos < a.scroll_pos; });
    std::fprintf(stderr, "start %s\n", start.scroll_pos == 0 && start.thumb.top == 0 ? "top" : "moved");
    std::fprintf(stderr, "down %s\n",
                 down.scroll_pos > 0 && down.thumb.top > start.thumb.top ? "scrolled, thumb lower" : "stuck");
    std::fprintf(stderr, "up %s\n",
                 up.scroll_pos < down.scroll_pos && up.thumb.top < down.thumb.top ? "scrolled, thumb higher" : "stuck");
    close_window_owned(app, state.window_id);
  }
};

TEST(ScrollBoxXvfb, XdotoolWheelClicksScrollALongColumnAndMoveTheThumb) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(testing::run_app_on_own_display(std::make_shared<WheelApp>()), ::testing::ExitedWithCode(0),
              "start top\ndown scrolled, thumb lower\nup scrolled, thumb higher\n");
}

}  // namespace
}  // namespace kgui::scroll_box_xvfb_test
