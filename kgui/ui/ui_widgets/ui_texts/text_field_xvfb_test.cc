// A text field in a real window under Xvfb: keys typed by xdotool reach it as the X server's key and text
// events through SDL and the shell's loop; its copy, cut and paste meet another X client (xclip) on the
// clipboard; an input method's composition pushed into SDL's queue shows in the field's box and leaves the line
// alone until the committed text arrives. The run happens in a child process (the event loop is made once per
// process), on a display of its own.

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kgui/app/app_main.h"
#include "kgui/app/create_window_gpu.h"
#include "kgui/app/event_loop.h"
#include "kgui/app/exit_callbacks.h"
#include "kgui/app_event/post_app_event.h"
#include "kgui/testing/window_under_x.h"
#include "kgui/ui/ui_view/ui_view.h"
#include "kgui/ui/ui_widgets/ui_texts/text_field.h"

namespace kgui {
namespace {

// The field's texts as its change callback heard them, shared with the launch thread that waits for them.
struct TextLog {
  std::mutex mutex;
  std::string last;

  void set(std::string_view text) {
    std::lock_guard lock(mutex);
    last = text;
  }
  // Waits (at most 5 s) until the field's text is `want`; returns the text it has then.
  std::string wait_for(const std::string& want) {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard lock(mutex);
        if (last == want) return last;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard lock(mutex);
    return last;
  }
};

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// What another X client reads from the clipboard.
std::string clipboard_by_xclip() {
  std::string out;
  FILE* p = ::popen("xclip -selection clipboard -o 2>/dev/null", "r");
  if (p == nullptr) return "(no xclip)";
  char buf[256];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

void push_text_event(uint32_t window, const char* text, bool editing, int start = 0) {
  SDL_Event e{};
  if (editing) {
    e.type = SDL_TEXTEDITING;
    e.edit.windowID = window;
    std::snprintf(e.edit.text, sizeof e.edit.text, "%s", text);
    e.edit.start = start;
    e.edit.length = 0;
  } else {
    e.type = SDL_TEXTINPUT;
    e.text.windowID = window;
    std::snprintf(e.text.text, sizeof e.text.text, "%s", text);
  }
  SDL_PushEvent(&e);
}

class FieldApp final : public App {
 public:
  void init(const std::shared_ptr<AppShared>& app, bool) override {
    auto log = std::make_shared<TextLog>();
    TextField* field = nullptr;
    auto window =
        create_window_gpu(app, {.attributes = {.title = "field", .inner_size = {300, 60}}, .root = [log, &field] {
                                  TextFieldProps props;
                                  props.input_layer_fallback = true;
                                  props.on_change = [log](std::string_view t, TextOnChangeFrom) { log->set(t); };
                                  auto f = std::make_unique<TextField>(std::move(props));
                                  field = f.get();
                                  return f;
                                }});
    WindowState& state = testing::first_frame_or_exit(window);
    std::shared_ptr<kshell::Window> native = state.lock.lock()->native_window;
    std::shared_ptr<UiView> view = state.lock.lock()->view;
    const auto sdl_id = static_cast<uint32_t>(native->id());
    if (!testing::take_keyboard_focus(state)) std::fprintf(stderr, "no keyboard focus\n");

    // Each step, then the text the field holds once it settled (or after 5 s).
    auto step = [&](const char* name, const std::string& command, const std::string& want) {
      if (!command.empty() && !run(command)) std::fprintf(stderr, "%s: command failed\n", name);
      std::fprintf(stderr, "%s: [%s]\n", name, log->wait_for(want).c_str());
    };
    step("type", "xdotool type --delay 40 abc", "abc");
    step("backspace", "xdotool key BackSpace", "ab");
    step("shift+left", "xdotool key shift+Left && xdotool type X", "aX");
    step("select all", "xdotool key ctrl+a && xdotool type Z", "Z");
    step("undo", "xdotool key ctrl+z", "aX");
    step("redo", "xdotool key ctrl+shift+z", "Z");
    run("xdotool key ctrl+a ctrl+c");
    std::fprintf(stderr, "copied: [%s]\n", clipboard_by_xclip().c_str());
    // xclip serves the text from the background until the cut below takes the clipboard back, its output away
    // from this process's stderr, which the test's parent reads to its end. Its command can return before
    // the server has seen it take the clipboard (the background copy sends that request), so the paste waits
    // until another client reads the new text: pressed earlier, it would paste the field's own "Z" again.
    run("printf pasted | xclip -selection clipboard -i >/dev/null 2>&1");
    for (int i = 0; i < 500 && clipboard_by_xclip() != "pasted"; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    step("paste", "xdotool key End ctrl+v", "Zpasted");
    step("cut", "xdotool key ctrl+a ctrl+x", "");
    std::fprintf(stderr, "cut: [%s]\n", clipboard_by_xclip().c_str());

    // A composition: shown in the box, the line untouched; then the committed text goes into the line.
    auto peek = [&] {
      return run_on_main_thread([&] {
               auto v = view->lock.lock();
               return field->st.ime_preedit.text + "|" + field->st.st.ed.text;
             })
          ->wait()
          .value_or("cancelled");
    };
    push_text_event(sdl_id, "\u306B\u307B\u3093", true, 3);
    std::string seen;
    for (int i = 0; i < 500 && (seen = peek()) != "\u306B\u307B\u3093|"; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fprintf(stderr, "composing: [%s]\n", seen.c_str());
    push_text_event(sdl_id, "", true);
    push_text_event(sdl_id, "\u65E5\u672C", false);
    step("committed", "", "\u65E5\u672C");
    std::fprintf(stderr, "box after commit: [%s]\n", peek().c_str());
    close_window_owned(app, state.window_id);
  }
};

TEST(TextFieldXvfb, KeysClipboardAndCompositionThroughARealWindow) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(testing::run_app_on_own_display(std::make_shared<FieldApp>()), ::testing::ExitedWithCode(0),
              "type: \\[abc\\]\nbackspace: \\[ab\\]\nshift\\+left: \\[aX\\]\nselect all: \\[Z\\]\nundo: \\[aX\\]\n"
              "redo: \\[Z\\]\ncopied: \\[Z\\]\npaste: \\[Zpasted\\]\ncut: \\[\\]\ncut: \\[Zpasted\\]\n"
              "composing: \\[\u306B\u307B\u3093\\|\\]\ncommitted: \\[\u65E5\u672C\\]\nbox after commit: "
              "\\[\\|\u65E5\u672C\\]\n");
}

}  // namespace
}  // namespace kgui
