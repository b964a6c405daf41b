/*
 * Sets native titles on real X windows and reads them back: directly on the main thread, from a
 * worker whose call waits for delivery, and again when the language changes. The parts that need a
 * window are skipped when DISPLAY is unset and otherwise run inside expect_under_x, reporting
 * through check. Test and window state share the native window, so a test can empty the state's
 * reference and still read the title.
 */
#include "kgui/app/window_title.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "kgui/app/app_event_arms.h"
#include "kgui/app/app_shared.h"
#include "kgui/app/window_state.h"
#include "kgui/testing/fake_app_event_sink.h"
#include "kgui/testing/test_tree.h"
#include "kgui/testing/x_child.h"
#include "klib/testing/skip_unavailable.h"
#include "kshell/window/window.h"

namespace kgui {
namespace {

// Under X: a real native window titled "before" and a window state holding it; none when SDL made none.
struct TitledWindow {
  // A second reference beside the one in state: it keeps the window alive and readable after the
  // state's is reset.
  std::shared_ptr<kshell::Window> window;
  std::shared_ptr<WindowState> state;
};
std::optional<TitledWindow> titled_window(kgui::testing::ChildChecks& check, WindowId id) {
  auto made = kshell::Window::create({.title = "before", .inner_size = {120, 80}});
  check(made.has_value(), "a window is made");
  if (!made) return std::nullopt;
  TitledWindow w{std::move(*made), std::make_shared<WindowState>(id)};
  // The temporary guard is released at the end of this statement, so the title calls can take the
  // same lock later.
  w.state->lock.lock()->native_window = w.window;
  return w;
}

TEST(WindowTitle, SetOnTheNativeWindowOrFalseWithoutOne) {
  // Needs no display: a fresh state holds no native window, so the job has nothing to set.
  EXPECT_FALSE(set_window_title_job("none", std::make_shared<WindowState>(1)));
  if (!std::getenv("DISPLAY")) return klib::testing::skip_unavailable("no X display");
  kgui::testing::expect_under_x([](kgui::testing::ChildChecks& check) {
    auto made = titled_window(check, 2);
    if (!made) return;
    auto [window, state] = *made;
    check(set_window_title_job("Knockrow - títle", state), "the job reports the native window");
    check(window->title() == "Knockrow - títle", "the native title is the job's");
    state->lock.lock()->native_window.reset();
    check(!set_window_title_job("gone", state), "false once the native window left the state");
    check(window->title() == "Knockrow - títle", "and the title is left alone");
  });
}

TEST(WindowTitle, BlockingFromAWorkerReturnsOnceTheMainThreadSetTheTitle) {
  if (!std::getenv("DISPLAY")) return klib::testing::skip_unavailable("no X display");
  kgui::testing::expect_under_x([](kgui::testing::ChildChecks& check) {
    auto made = titled_window(check, 3);
    if (!made) return;
    auto [window, state] = *made;
    // The mark is thread-local, so the worker started below stays unmarked and its call has to go
    // through the sink.
    set_main_thread();
    set_window_title_blocking("on the main thread", state);  // sets it here, waits on nothing
    check(window->title() == "on the main thread", "the main thread sets the title itself");

    kgui::testing::FakeAppEventSink sink;
    AppShared app("en-US", nullptr, nullptr);
    std::atomic<bool> returned{false};
    std::thread worker([&] {
      set_window_title_blocking("from a worker", state);
      returned = true;
    });
    while (sink.tags().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The worker has posted its call and now waits for the main thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    check(!returned, "the worker waits for the main thread");
    check(window->title() == "on the main thread", "nothing set off the main thread");
    // Loops on the flag rather than on one delivery, because the worker sets it only after its
    // wait has ended. Joining first would hang: the worker waits for a call that this thread
    // delivers.
    while (!returned) {
      sink.deliver(app);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worker.join();
    check(window->title() == "from a worker", "set by the time the call returned");
  });
}

TEST(WindowTitle, AStoredTitleIsSetAgainInTheNewLanguage) {
  if (!std::getenv("DISPLAY")) return klib::testing::skip_unavailable("no X display");
  kgui::testing::expect_under_x([](kgui::testing::ChildChecks& check) {
    set_main_thread();
    kgui::testing::TestTree tree;
    auto made = kshell::Window::create({.title = "before", .inner_size = {120, 80}});
    check(made.has_value(), "a window is made");
    if (!made) return;
    std::shared_ptr<kshell::Window> native = std::move(*made);
    tree.window->lock.lock()->native_window = native;
    constexpr uint32_t kTitle = 7;
    // Installs a fresh lookup holding only key 7, then runs the language arm directly, without the
    // queue. The state's lock is released before the arm runs.
    auto language = [&](std::string_view title) {
      auto lookup = std::make_shared<TextLookup>();
      lookup->insert(kTitle, {title});
      tree.app->state.lock()->text_lookup = std::move(lookup);
      run_arm(*tree.app, ev::LanguageChanged{});
    };

    language("Scenes");
    check(native->title() == "before", "a window without a stored title keeps its own");
    set_window_ui_title(LcText{kTitle, {}}, tree.window);
    check(native->title() == "Scenes", "the title is resolved in the window's language");
    language("Szenen");
    check(native->title() == "Szenen", "a language change sets it again in the new language");
    set_window_ui_title(std::string_view("Knockrow"), tree.window);
    language("Scènes");
    check(native->title() == "Knockrow", "a literal title stays as it is");
    // native is declared after tree and so destroyed first; with the state's reference gone, the
    // window ends there and not in the tree's teardown.
    tree.window->lock.lock()->native_window.reset();
  });
}

}  // namespace
}  // namespace kgui
