// A long press on a real window under Xvfb: touch events pushed into SDL's queue go through the shell's loop,
// the window's touch recogniser and its press timeout to a text, which selects the word under the finger and
// shows its selector (handles and the Copy bar). The run happens in a child process (the event loop is made
// once per process), on a display of its own.

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "kgui/app/app_main.h"
#include "kgui/app/create_window_gpu.h"
#include "kgui/app/event_loop.h"
#include "kgui/app/exit_callbacks.h"
#include "kgui/app_event/post_app_event.h"
#include "kgui/testing/window_under_x.h"
#include "kgui/ui/ui_view/ui_view.h"
#include "kgui/ui/ui_widgets/ui_texts/text.h"

namespace kgui {
namespace {

void push_finger(uint32_t window, uint32_t type, float x, float y) {
  SDL_Event e{};
  e.type = type;
  e.tfinger.windowID = window;
  e.tfinger.touchId = 1;
  e.tfinger.fingerId = 1;
  e.tfinger.x = x;
  e.tfinger.y = y;
  e.tfinger.pressure = 1;
  SDL_PushEvent(&e);
}

class LongPressApp final : public App {
 public:
  void init(const std::shared_ptr<AppShared>& app, bool) override {
    TextRaw* text = nullptr;
    auto window = create_window_gpu(
        app, {.attributes = {.title = "long press", .inner_size = {400, 100}}, .root = [&text] {
                auto t = std::make_unique<TextRaw>(TextRaw::props_of(UiStr("Knock rows of tiles down")));
                text = t.get();
                return t;
              }});
    WindowState& state = testing::first_frame_or_exit(window);
    std::shared_ptr<kshell::Window> native = state.lock.lock()->native_window;
    std::shared_ptr<UiView> view = state.lock.lock()->view;
    const auto sdl_id = static_cast<uint32_t>(native->id());
    // Where "rows" lies, as a fraction of the window (SDL's touch positions are normalised).
    const float x = run_on_main_thread([&] {
                      auto v = view->lock.lock();
                      const auto& para = text->st.text.para;
                      return text->st.rect.left + (para.caret_pos(6).first + para.caret_pos(10).first) / 2;
                    })
                        ->wait()
                        .value_or(0.0f);
    push_finger(sdl_id, SDL_FINGERDOWN, x / 400, 0.1f);
    std::this_thread::sleep_for(std::chrono::milliseconds(900));  // past the long-press time
    push_finger(sdl_id, SDL_FINGERUP, x / 400, 0.1f);
    std::string seen = "nothing";
    for (int i = 0; i < 200; ++i) {
      seen = run_on_main_thread([&] {
               auto v = view->lock.lock();
               if (!text->st.selection) return std::string("no selection");
               const uint32_t a = text->st.select_start.bytes, b = text->st.selection->bytes;
               return std::to_string(std::min(a, b)) + ".." + std::to_string(std::max(a, b)) +
                      (text->children().len() == 1 ? " with the selector" : " without the selector");
             })
                 ->wait()
                 .value_or("cancelled");
      if (seen.ends_with("with the selector")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fprintf(stderr, "long press: %s\n", seen.c_str());
    close_window_owned(app, state.window_id);
  }
};

TEST(TextXvfb, ALongPressOfPushedTouchesSelectsTheWordWithItsSelector) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(testing::run_app_on_own_display(std::make_shared<LongPressApp>()), ::testing::ExitedWithCode(0),
              "long press: 6..10 with the selector\n");
}

}  // namespace
}  // namespace kgui
