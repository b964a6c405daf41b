#include "kgui/platform/window_manage/window_rects_widget.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "kgui/app/window_state.h"
#include "kgui/platform/window_manage/window_rect_status.h"
#include "kgui/testing/test_tree.h"
#include "kgui/ui/ui_widget/empty_box.h"
#include "klib/testing/eventually.h"
#include "klib/testing/skip_unavailable.h"
#include "klib/utils/notifier/data_notifier.h"

namespace kgui {
namespace {

using klib::testing::eventually;

klib::Future<void> wait_gate(klib::DataNotifier<> gate) { co_await gate.wait(); }

// Sleeps that end when the test says so: the injected clock of the save task.
class ManualSleeps {
 public:
  GeometrySleep sleep() {
    return [this](std::chrono::milliseconds d) {
      klib::DataNotifier<> gate;
      std::lock_guard lock(mu_);
      pending_.push_back({d.count(), gate});
      return wait_gate(gate);
    };
  }
  // Ends the oldest pending sleep of `ms`, once one is pending; false when none comes.
  bool end(int64_t ms) {
    klib::DataNotifier<> gate;
    bool found = eventually([&] {
      std::lock_guard lock(mu_);
      for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->first != ms) continue;
        gate = it->second;
        pending_.erase(it);
        return true;
      }
      return false;
    });
    if (found) gate.set_unit();
    return found;
  }

 private:
  std::mutex mu_;  // guards pending_
  std::vector<std::pair<int64_t, klib::DataNotifier<>>> pending_;
};

std::string stored() {
  auto text = read_window_rects(kWindowRectsKey);
  if (!text) return "error: " + text.error();
  return text->value_or("none");
}

// In a child process: a real window on the X display, the widget in a test tree whose window state holds it.
void geometry_under_x() {
  char dir[] = "/tmp/kgui_rects_XXXXXX";
  if (!mkdtemp(dir) || setenv("XDG_DATA_HOME", dir, 1) != 0) std::exit(2);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "no video: %s\n", SDL_GetError());
    std::exit(3);
  }
  auto made = kshell::Window::create({.title = "rects", .position = kshell::PointI{100, 80}, .inner_size = {300, 200}});
  if (!made) {
    std::fprintf(stderr, "no window: %s\n", made.error().c_str());
    std::exit(4);
  }
  std::shared_ptr<kshell::Window> native = std::move(*made);

  testing::TestTree tree;
  tree.window->lock.lock()->native_window = native;
  ManualSleeps sleeps;
  auto box = UiWidgetBox::make<WindowRectsWidget>(UiWidgetBox::make<EmptyBox>(), sleeps.sleep());
  auto& widget = static_cast<WindowRectsWidget&>(box.held());
  tree.root().kids.items.push_back(std::move(box));
  tree.root().node.mark_dirty(true);
  tree.status_pass();  // attaches: the restore finds nothing stored and posts nothing
  auto send = [&](auto item) {
    std::vector<UiWidget*> none;
    AncestorsOver ancestors(none, 0, [](UiWidget* w) -> UiWidget& { return *w; });
    WidgetEventControl answer = widget.on_event(BoxedWidgetEvent{std::move(item)}, ancestors, tree.ctx());
    if (answer.code != WidgetEventCode::Proceed || !answer.event) std::fprintf(stderr, "event consumed\n");
  };
  // Waits for a window post, then delivers what was posted; returns how many window posts there were.
  auto deliver_window_posts = [&] {
    if (!eventually([&] { return tree.sink.count(app_event_tag<ev::RunOnWindow>) >= 1; })) {
      std::fprintf(stderr, "no window post\n");
    }
    const size_t posts = tree.sink.count(app_event_tag<ev::RunOnWindow>);
    tree.deliver();
    return posts;
  };

  // A move, then a resize within the second: one snapshot, one write.
  SDL_SetWindowPosition(native->sdl_window(), 200, 150);
  send(WidgetEventItem::make<WidgetEventKind::WindowActivity>(0x1));
  SDL_SetWindowSize(native->sdl_window(), 320, 240);
  send(WidgetEventItem::make<WidgetEventKind::WindowActivity>(0x2));
  sleeps.end(100);  // the first task's: stopped
  sleeps.end(100);
  const size_t snapshots = deliver_window_posts();
  sleeps.end(1000);
  eventually([] { return stored() != "none"; });
  std::fprintf(stderr, "snapshots %zu\nstored %s\n", snapshots, stored().c_str());

  // Leaving the maximized state puts the stored geometry back.
  SDL_SetWindowPosition(native->sdl_window(), 10, 10);
  SDL_SetWindowSize(native->sdl_window(), 100, 100);
  send(WidgetEventItem::make<WidgetEventKind::WindowState>(0));
  deliver_window_posts();
  int x = 0, y = 0, w = 0, h = 0;
  SDL_PumpEvents();
  SDL_GetWindowPosition(native->sdl_window(), &x, &y);
  SDL_GetWindowSize(native->sdl_window(), &w, &h);
  std::fprintf(stderr, "restored %d,%d %dx%d\n", x, y, w, h);
  tree.window->lock.lock()->native_window.reset();
  std::fflush(stderr);
  std::_Exit(0);  // the runtime's threads and the window stay as they are
}

TEST(WindowRectsWidget, MaximizedSavesKeepTheStoredNormalRectangles) {
  const WindRect in{10, 20, 800, 600}, out{10, -8, 800, 628}, big{0, 0, 1280, 800};
  const WindowRectStatus normal{false, in, out}, maximized_now{true, big, big};
  struct Case {
    const char* what;
    WindowRectStatus snapshot;
    std::optional<WindowRectStatus> stored;
    WindowRectStatus saved;
  };
  const Case cases[] = {
      {"normal window: the snapshot", normal, WindowRectStatus{false, big, big}, normal},
      {"maximized over a normal status", maximized_now, normal, {true, in, out}},
      {"maximized, nothing stored", maximized_now, std::nullopt, {true, {}, {}}},
      {"maximized over a maximized status", maximized_now, WindowRectStatus{true, in, out}, {true, {}, {}}},
      {"maximized over a frame without width",
       maximized_now,
       WindowRectStatus{false, in, {10, -8, 0, 628}},
       {true, {}, {}}},
  };
  for (const Case& c : cases) EXPECT_EQ(status_to_save(c.snapshot, c.stored), c.saved) << c.what;
}

TEST(WindowRectsWidget, SavesOnceAfterASeriesOfChangesAndRestoresOnLeavingMaximized) {
  if (!std::getenv("DISPLAY")) return klib::testing::skip_unavailable("no X display");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(geometry_under_x(), ::testing::ExitedWithCode(0),
              "snapshots 1\n"
              "stored \\{\"maximized\":false,\"inner\":\\{\"pos\":\\{\"x\":200,\"y\":150\\},\"size\":\\{\"width\":320,"
              "\"height\":240\\}\\},\"outter\":\\{\"pos\":\\{\"x\":200,\"y\":150\\},\"size\":\\{\"width\":320,"
              "\"height\":240\\}\\}\\}\n"
              "restored 200,150 320x240\n");
}

}  // namespace
}  // namespace kgui
