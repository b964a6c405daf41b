// Selects on a real window under Xvfb: clicks made by xdotool open a select, choose an option and close it; the
// UI scale select changes the window's scale and so its logical size. Each run happens in a child process,
// because the event loop is made once per process.

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "kgui/app/app_main.h"
#include "kgui/app/create_window_gpu.h"
#include "kgui/app/event_loop.h"
#include "kgui/app/exit_callbacks.h"
#include "kgui/app_event/post_app_event.h"
#include "kgui/testing/pinned_font_config.h"
#include "kgui/testing/window_under_x.h"
#include "kgui/text/font/native_font/font_registry.h"
#include "kgui/ui/ui_components/ui_scale_setting.h"
#include "kgui/ui/ui_view/ui_view.h"
#include "kgui/ui/ui_widgets/select.h"
#include "kgui/ui/ui_widgets/ui_boxs/simple_boxes.h"

namespace kgui {
namespace {

using Sel = Select<std::string, int>;

// The select (or the scale select's inner one) found under the window's root.
template <class W>
W* find_in(UiWidget& root) {
  if (W* w = root.as_any().template downcast<W>()) return w;
  UiWidgetList& kids = root.children();
  for (size_t i = 0; i < kids.len(); ++i) {
    if (W* w = find_in<W>(kids.get_mut(i))) return w;
  }
  return nullptr;
}

// Clicks at window point (x, y) with the window raised; the display may be shared with other tests' windows.
void click(kshell::Window& native, float x, float y) {
  int wx = 0, wy = 0;
  (void)run_on_main_thread([&] {
    SDL_RaiseWindow(native.sdl_window());
    SDL_GetWindowPosition(native.sdl_window(), &wx, &wy);
  })->wait();
  const std::string cmd =
      fmt::format("xdotool mousemove {} {} click 1", wx + static_cast<int>(x), wy + static_cast<int>(y));
  if (std::system(cmd.c_str()) != 0) std::exit(4);
}

// Waits for `ok` (read on the main thread); false only when it has not come after 20 s, far beyond a frame of a
// loaded machine under a sanitizer.
bool wait_for(const std::function<bool()>& ok) {
  for (int i = 0; i < 2000; ++i) {
    bool now = false;
    (void)run_on_main_thread([&] { now = ok(); })->wait();
    if (now) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A click finds what the last placed frame registered: behind a slow frame an opened list may still stand
// where its opening transition drew it, so a click waits, as a user would, until the logical point (x, y)
// hits the node `target` (or a node under it) where it shows.
bool wait_until_hit(WindowState& state, NodeIdentity target, float x, float y) {
  return wait_for([&] {
    UiNode hit = state.lock.lock()->view->lock.lock()->ctx->hit_test(x, y, UiNodeInterest::HIT);
    while (hit && hit.id() != target) hit = hit.parent();
    return static_cast<bool>(hit);
  });
}

UiWidget& root_of(WindowState& state) {
  std::shared_ptr<UiView> view = state.lock.lock()->view;
  return *view->lock.lock()->root;
}

class ClickApp final : public App {
 public:
  void init(const std::shared_ptr<AppShared>& app, bool) override {
    set_font_registry_config(testing::pinned_font_config());
    auto window =
        create_window_gpu(app, {.attributes = {.title = "select", .inner_size = {300, 240}}, .root = [] {
                                  SelectProps<std::string, int> p;
                                  p.items = {"Alpha", "Beta", "Gamma"};
                                  p.padding = BoxInsets{3, 6, 3, 6};
                                  p.inflator = WidgetInflatorFns<std::string, int, TextRaw>{
                                      [](const std::string&, size_t i) { return static_cast<int>(i); },
                                      [](const std::string&) { return false; },
                                      [](std::string& s, size_t) { return TextRaw::from_ui_str(UiStr(s)); }};
                                  p.value = 0;
                                  return std::make_unique<Center>(CenterProps{0, UiWidgetBox::make<Sel>(std::move(p))});
                                }});
    WindowState& state = testing::first_frame_or_exit(window);
    std::shared_ptr<kshell::Window> native = state.lock.lock()->native_window;
    Sel* select = nullptr;
    Rect trigger;
    float scale = 1;  // window pixels per logical unit
    (void)run_on_main_thread([&] {
      select = find_in<Sel>(root_of(state));
      scale = state.lock.lock()->view->lock.lock()->ctx->meta.scale;
      CellLock lock(select->node.cell());
      trigger = select->node.cell().rect.reactive;
    })->wait();
    const float cx = (trigger.left + trigger.right) / 2 * scale, cy = (trigger.top + trigger.bottom) / 2 * scale;
    click(*native, cx, cy);
    const bool opened = wait_for([&] { return select->st.shown && !select->st.trans; });
    std::fprintf(stderr, "open %s\n", opened ? "yes" : "no");
    float row_y = 0;
    (void)run_on_main_thread([&] {
      const auto& info = select->option_list_mut().st.wg_infos.at(2);
      row_y = (info.top + 4) * scale;
    })->wait();
    const bool placed = wait_until_hit(state, select->option_list_mut().node.id(), cx / scale, row_y / scale);
    std::fprintf(stderr, "row placed %s\n", placed ? "yes" : "no");
    click(*native, cx, row_y);
    const bool chosen = wait_for([&] { return select->st.selected == 2u && !select->st.shown; });
    std::fprintf(stderr, "chose %s\n", chosen ? "Gamma and closed" : "nothing");
    const bool released = wait_for([&] { return select->children().len() == 1; });
    std::fprintf(stderr, "released %s\n", released ? "yes" : "no");
    close_window_owned(app, state.window_id);
  }
};

TEST(SelectXvfb, ARealClickOpensChoosesAndCloses) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(testing::run_app_on_own_display(std::make_shared<ClickApp>()), ::testing::ExitedWithCode(0),
              "open yes\nrow placed yes\nchose Gamma and closed\nreleased yes\n");
}

class ScaleApp final : public App {
 public:
  void init(const std::shared_ptr<AppShared>& app, bool) override {
    set_font_registry_config(testing::pinned_font_config());
    auto window = create_window_gpu(
        app, {.attributes = {.title = "scale", .inner_size = {400, 600}}, .root = [] {
                return std::make_unique<Center>(CenterProps{0, UiScaleSelect::new_boxed(UiScaleSelectProps{})});
              }});
    WindowState& state = testing::first_frame_or_exit(window);
    std::shared_ptr<kshell::Window> native = state.lock.lock()->native_window;
    std::shared_ptr<UiView> view = state.lock.lock()->view;
    auto logical_width = [&] { return view->lock.lock()->ctx->meta.viewport_width; };
    UiScaleSelect* select = nullptr;
    Rect trigger;
    float zoom = 0, scale = 1;
    (void)run_on_main_thread([&] {
      select = find_in<UiScaleSelect>(root_of(state));
      CellLock lock(select->node.cell());
      trigger = select->node.cell().rect.reactive;
      zoom = view->lock.lock()->ctx->meta.zoom;
      scale = view->lock.lock()->ctx->meta.scale;
    })->wait();
    std::fprintf(stderr, "shows %s\n",
                 select->st.st.selected && select->st.items()[*select->st.st.selected].first == ui_scale_percent(zoom)
                     ? "the window's scale"
                     : "something else");
    // Open it and choose 200%, the last row, in window pixels (logical units x the scale).
    click(*native, (trigger.left + trigger.right) / 2 * scale, (trigger.top + trigger.bottom) / 2 * scale);
    const bool opened = wait_for([&] { return select->st.st.shown && !select->st.st.trans; });
    float row_x = 0, row_y = 0;
    (void)run_on_main_thread([&] {
      const Rect r = *select->st.st.options_rect;
      const auto& info = select->st.option_list_mut().st.wg_infos.back();
      row_x = (r.left + r.right) / 2 * scale;
      row_y = (info.top + 4) * scale;
    })->wait();
    std::fprintf(stderr, "open %s\n", opened ? "yes" : "no");
    const bool placed = wait_until_hit(state, select->st.option_list_mut().node.id(), row_x / scale, row_y / scale);
    std::fprintf(stderr, "row placed %s\n", placed ? "yes" : "no");
    click(*native, row_x, row_y);
    const bool applied = wait_for([&] { return std::abs(view->lock.lock()->ctx->meta.zoom - 2.0f) < 1e-3f; });
    float after = 0;
    (void)run_on_main_thread([&] { after = logical_width(); })->wait();
    std::fprintf(stderr, "zoom %s\n", applied ? "2" : "unchanged");
    std::fprintf(stderr, "logical width %s\n", std::abs(after - std::floor(400.0f / 2.0f)) <= 1 ? "halved" : "kept");
    close_window_owned(app, state.window_id);
  }
};

TEST(SelectXvfb, ChoosingAUiScaleChangesTheWindowsLogicalSize) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(testing::run_app_on_own_display(std::make_shared<ScaleApp>()), ::testing::ExitedWithCode(0),
              "shows the window's scale\nopen yes\nrow placed yes\nzoom 2\nlogical width halved\n");
}

}  // namespace
}  // namespace kgui
