// The viewer's dialog on a real window under Xvfb: a click on a widget opens it, clicks on the tool bar zoom in
// and reset, a tap on the mask closes it, and the task that showed it completes once. The run happens in a child
// process, because the event loop is made once per process, on a display of its own.

#include <SDL.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "kgui/app/app_main.h"
#include "kgui/app/create_window_gpu.h"
#include "kgui/app/event_loop.h"
#include "kgui/app/exit_callbacks.h"
#include "kgui/app_event/post_app_event.h"
#include "kgui/app_event/recognized_gesture.h"
#include "kgui/testing/widget_probes.h"
#include "kgui/testing/window_under_x.h"
#include "kgui/ui/ui_view/ui_view.h"
#include "kgui/ui/ui_view/view_root.h"
#include "kgui/ui/ui_widgets/image_viewer/image_viewer.h"
#include "kgui/ui/ui_widgets/ui_buttons/button.h"
#include "klib/task/task.h"
#include "klib/utils/image_utils/testing/image_fixtures.h"

namespace kgui {
namespace {

klib::Future<void> show_and_count(UiNode anchor, std::shared_ptr<std::atomic<int>> closed) {
  ImageViewerProps props;
  props.show_tool_bar = true;
  props.src = klib::ImageSource::from_bytes(klib::testing::write_png(
      klib::testing::PngParams{.width = 60, .height = 40}, klib::testing::pattern_rgba(60, 40)));
  auto shown = ImageViewer::show_dialog(std::move(props), std::move(anchor));
  co_await std::move(shown);
  closed->fetch_add(1);
}

// A leaf filling the window that opens the viewer's dialog when tapped.
class Opener final : public UiWidget {
 public:
  Opener(std::shared_ptr<std::atomic<int>> opened, std::shared_ptr<std::atomic<int>> closed)
      : opened_(std::move(opened)), closed_(std::move(closed)) {
    node.add_interest(UiNodeInterest::GESTURES);
  }
  UiNode node = UiNode::create();
  std::string debug() const override { return "Opener"; }
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return no_children(); }
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta&) override { return limits; }
  void place(const UiWidgetRect& place, UiContextData& ctx) override { place_self(place, ctx); }
  WidgetEventControl on_event(BoxedWidgetEvent event, UiWidgetAncestors&, UiContext&) override {
    const GestureEvent* g = event.item.get<WidgetEventKind::Gesture>();
    if (g && g->gesture && std::holds_alternative<gesture::Tap>(g->gesture->ty)) {
      opened_->fetch_add(1);
      klib::AppRuntime::spawn(show_and_count(node, closed_)).detach();
      return WidgetEventControl::stop();
    }
    return WidgetEventControl::proceed(std::move(event));
  }

 private:
  std::shared_ptr<std::atomic<int>> opened_;
  std::shared_ptr<std::atomic<int>> closed_;
};

struct Seen {
  bool open = false;
  bool loaded = false;
  float zoom = 0;
  Rect zoom_in;
  Rect reset;
  float scale = 1;  // device pixels per unit: clicks are made in device pixels
};

class ViewerApp final : public App {
 public:
  void init(const std::shared_ptr<AppShared>& app, bool) override {
    // Dialogs opened and showing tasks completed: a click retried on a busy display may open a second one.
    auto opened = std::make_shared<std::atomic<int>>(0);
    auto closed = std::make_shared<std::atomic<int>>(0);
    auto window =
        create_window_gpu(app, {.attributes = {.title = "viewer", .inner_size = {400, 300}},
                                .root = [opened, closed] { return std::make_unique<Opener>(opened, closed); }});
    WindowState& state = testing::first_frame_or_exit(window);
    std::shared_ptr<kshell::Window> native = state.lock.lock()->native_window;
    std::shared_ptr<UiView> view = state.lock.lock()->view;
    auto seen = [&] {
      Seen s;
      (void)run_on_main_thread([&] {
        auto data = view->lock.lock();
        s.scale = data->ctx->meta.scale;
        ViewRoot* root = view_root_of(*data);
        if (!root || root->top_layer.rows.items.empty()) return;
        s.open = true;
        auto viewers = testing::widgets_of_type<ImageViewer>(*root->top_layer.rows.items.front());
        if (viewers.empty() || !viewers[0]->picture_size() || viewers[0]->st.zoom_need_init) return;
        s.loaded = viewers[0]->img_buf_id.has_value();
        s.zoom = viewers[0]->st.zoom;
        auto buttons = testing::widgets_of_type<ButtonRaw<ButtonOnClickFull>>(*viewers[0]->tool_bar());
        if (buttons.size() == 3) {
          s.zoom_in = buttons[0]->ui_node().cell().rect.reactive;
          s.reset = buttons[2]->ui_node().cell().rect.reactive;
        }
      })->wait();
      return s;
    };
    // Without a window manager the keyboard focus (which a button's click waits for) is asked for by hand.
    if (!testing::take_keyboard_focus(state)) std::fprintf(stderr, "no keyboard focus\n");
    int wx = 0, wy = 0;
    (void)run_on_main_thread([&] { SDL_GetWindowPosition(native->sdl_window(), &wx, &wy); })->wait();
    // Runs `cmd` until `done` holds, at most three times: a click that lands while the dialog's opening
    // transition still runs is not taken. Ten seconds before a retry: a retried click that lands after a slow
    // effect would act twice.
    auto act = [&](auto make_cmd, auto done) {
      for (int attempt = 0; attempt < 3; ++attempt) {
        if (std::system(make_cmd(wx, wy).c_str()) != 0) std::exit(4);
        for (int i = 0; i < 1000 && !done(seen()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (done(seen())) return true;
      }
      return false;
    };
    auto click_at = [&](float cx, float cy) {
      const float scale = seen().scale;
      return [cx, cy, scale](int x, int y) {
        return fmt::format("xdotool mousemove {} {} click 1", x + static_cast<int>(cx * scale),
                           y + static_cast<int>(cy * scale));
      };
    };
    bool shown = act(click_at(200, 150), [](const Seen& s) { return s.open; });
    for (int i = 0; i < 1000 && shown && !seen().loaded; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    shown = shown && seen().loaded;
    std::fprintf(stderr, "opened %s\n", shown ? "with the picture" : "not");
    const Seen fitted = seen();
    const bool zoomed = act(
        click_at((fitted.zoom_in.left + fitted.zoom_in.right) / 2, (fitted.zoom_in.top + fitted.zoom_in.bottom) / 2),
        [&](const Seen& s) { return s.zoom > fitted.zoom; });
    std::fprintf(stderr, "zoom in %s\n", zoomed ? "zoomed" : "stuck");
    const bool reset =
        act(click_at((fitted.reset.left + fitted.reset.right) / 2, (fitted.reset.top + fitted.reset.bottom) / 2),
            [&](const Seen& s) { return s.zoom == fitted.zoom; });
    std::fprintf(stderr, "reset %s\n", reset ? "fitted" : "stuck");
    // A tap on the mask around the dialog closes it.
    const bool gone = act(click_at(4, 4), [&](const Seen& s) { return !s.open && closed->load() == opened->load(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::fprintf(stderr, "closed %s\n", !gone ? "not" : closed->load() == opened->load() ? "once per dialog" : "twice");
    close_window_owned(app, state.window_id);
  }
};

TEST(ImageViewerXvfb, AClickOpensTheDialogTheToolBarZoomsAndAMaskTapClosesItOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(testing::run_app_on_own_display(std::make_shared<ViewerApp>()), ::testing::ExitedWithCode(0),
              "opened with the picture\nzoom in zoomed\nreset fitted\nclosed once per dialog\n");
}

}  // namespace
}  // namespace kgui
