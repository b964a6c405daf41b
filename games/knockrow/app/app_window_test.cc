/*
 * Tests the icon drawing, the use of a stored geometry and the window task, the last with an
 * opener that registers a window state instead of making a native window. Log records are checked
 * by capturing stdout around the call under test. The fake opener's function points back at its
 * FakeOpener, so that object has to outlive the tasks using it.
 */
#include "games/knockrow/app/app_window.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "games/knockrow/app/knockrow_app.h"
#include "kgui/platform/window_manage/window_rect_status.h"
#include "kgui/platform/window_manage/window_rects_widget.h"
#include "kgui/testing/test_widget.h"
#include "kgui/ui/ui_widgets/ui_icon/builtin_icons.h"
#include "klib/task/task.h"
#include "klib/testing/eventually.h"

namespace knockrow {
namespace app_window_test {

TEST(AppIcon, TheControllerAt256AndNoIconWhenTheDrawingIsRefused) {
  const std::optional<AppIconBitmap>& icon = app_icon_bitmap();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 256u);
  EXPECT_EQ(icon->height, 256u);
  ASSERT_EQ(icon->pixels.size(), 256u * 256u * 4u);
  // A corner is the blue square, some pixel is the white stroke.
  EXPECT_EQ(std::vector<uint8_t>(icon->pixels.begin(), icon->pixels.begin() + 4),
            (std::vector<uint8_t>{0, 0, 255, 236}));
  bool stroke = false;
  // Blue is 255 in the bare square too, so red is what tells a stroke: it reaches 255 at full
  // coverage, while a half-covered edge pixel has a red of about 128 and doesn't count.
  for (size_t i = 0; i < icon->pixels.size() && !stroke; i += 4)
    stroke = icon->pixels[i] == 255 && icon->pixels[i + 2] == 255;
  EXPECT_TRUE(stroke);

  struct Case {
    const char* name;
    std::string_view svg;
    uint32_t size;
  };
  // These call draw_app_icon directly, as app_icon_bitmap would hand back the icon it already
  // keeps. The first document has a size but no view box; the other two use the valid icon with a
  // size that is refused.
  for (const Case& c : {Case{"no view box", "<svg width=\"24\" height=\"24\"><path d=\"M0 0 L1 1\"/></svg>", 256},
                        Case{"size 0", kgui::app_icon_svg(), 0}, Case{"past the cap", kgui::app_icon_svg(), 9000}}) {
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(draw_app_icon(c.svg, c.size)) << c.name;
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("The application icon could not be drawn"), std::string::npos) << c.name << ": " << out;
  }
}

TEST(SavedGeometry, MaximizedNormalNothingAndWhatDoesNotParse) {
  // The two rectangles differ on purpose: the second starts 28 higher (-48 against -20) and is 56
  // taller (1056 against 1000), so taking the wrong one fails the "normal" case. The negative y
  // also shows that the sign survives the JSON round trip.
  kgui::WindowRectStatus normal{false, {10, -20, 1600, 1000}, {10, -48, 1600, 1056}};
  kgui::WindowRectStatus maximized = normal;
  maximized.maximized = true;
  // Expected sizes come from default-constructed attributes, so the cases hold whatever those
  // defaults are.
  const kshell::WindowAttributes defaults;
  struct Case {
    const char* name;
    std::expected<std::optional<std::string>, std::string> stored;
    bool maximized;
    std::optional<kshell::PointI> position;
    kshell::SizeU size;
    bool logged;
  };
  // The two levels of `stored` mean different things: a value holding an empty optional is a good
  // read that found nothing and stays silent, while an unexpected is a failed read and is logged.
  const std::vector<Case> cases{
      {"nothing stored", std::optional<std::string>(), false, std::nullopt, defaults.inner_size, false},
      {"normal", std::optional(normal.to_json()), false, kshell::PointI{10, -20}, kshell::SizeU{1600, 1000}, false},
      {"maximized keeps the defaults' place", std::optional(maximized.to_json()), true, std::nullopt,
       defaults.inner_size, false},
      {"malformed", std::optional<std::string>("{\"maximized\":fal"), false, std::nullopt, defaults.inner_size, true},
      {"store unreadable", std::unexpected<std::string>("damaged"), false, std::nullopt, defaults.inner_size, true},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so that no value left by an earlier one can pass for a default.
    kshell::WindowAttributes a;
    ::testing::internal::CaptureStdout();
    apply_saved_geometry(a, c.stored);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(a.maximized, c.maximized) << c.name;
    EXPECT_EQ(a.position.has_value(), c.position.has_value()) << c.name;
    if (a.position && c.position) {
      EXPECT_EQ(a.position->x, c.position->x) << c.name;
      EXPECT_EQ(a.position->y, c.position->y) << c.name;
    }
    EXPECT_EQ(a.inner_size.width, c.size.width) << c.name;
    EXPECT_EQ(a.inner_size.height, c.size.height) << c.name;
    // Compared in both directions: a missing record fails the case, and so does an unwanted one.
    EXPECT_EQ(out.find("ERROR") != std::string::npos, c.logged) << c.name << ": " << out;
  }
}

// An opener that registers a window without making one, slowly enough for a second task to come by.
struct FakeOpener {
  // `calls` is atomic, but `titles` and `root` are plain: they rely on the creation lock letting
  // one opener run at a time, and the tests read them after blocking on the tasks.
  WindowOpener opener() {
    return [this](const std::shared_ptr<kgui::AppShared>& app,
                  kgui::NewWindowParams params) -> std::expected<std::shared_ptr<kgui::WindowState>, std::string> {
      ++calls;
      titles.push_back(params.attributes.title);
      // Sleeps before registering, which keeps the window count at zero for 50 ms. Without the
      // lock a second task would pass its check in that time and raise `calls` to 2.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // Fails after the call is counted but before anything is registered, so the window count
      // stays at zero.
      if (fail) return std::unexpected(std::string("no adapter"));
      // Asks for the root as a real window would and keeps it, so that a test can look at the
      // widget's type.
      root = params.root();
      auto window = std::make_shared<kgui::WindowState>(kgui::WindowId{7});
      app->state.lock()->windows.emplace(window->window_id, window);
      return window;
    };
  }
  std::atomic<int> calls{0};
  std::vector<std::string> titles;
  std::unique_ptr<kgui::UiWidget> root;
  bool fail = false;
};

// The lookup gets the title's text here, which is what lets a test expect "Knockrow" from the
// numeric text id.
std::shared_ptr<kgui::AppShared> test_app() {
  auto app = std::make_shared<kgui::AppShared>("en-US", nullptr, std::make_shared<KnockrowApp>());
  app->state.lock()->text_lookup->insert(kAppTitleText, {"Knockrow"});
  return app;
}

// Without an icon the task skips its icon step, leaving the application's icon alone.
WindowRequest request_for(const std::shared_ptr<kgui::AppShared>& app) {
  return WindowRequest{app, kAppTitleText, std::make_unique<kgui::testing::TestWidget>("root"), std::nullopt};
}

TEST(AppWindowTask, TwoRacingTasksMakeOneWindowWithTheTitleAndTheGeometryWrapper) {
  auto app = test_app();
  FakeOpener fake;
  // Both tasks are spawned before either is waited for, so they can really overlap. Each has its
  // own root, and the one that finds a window drops its request unused.
  auto a = klib::AppRuntime::spawn(create_app_window_task(request_for(app), fake.opener()));
  auto b = klib::AppRuntime::spawn(create_app_window_task(request_for(app), fake.opener()));
  klib::AppRuntime::block_on(std::move(a));
  klib::AppRuntime::block_on(std::move(b));
  EXPECT_EQ(fake.calls.load(), 1);
  EXPECT_EQ(app->window_count(), 1u);
  EXPECT_EQ(fake.titles, std::vector<std::string>{"Knockrow"});
  ASSERT_TRUE(fake.root);
  // The request carried a TestWidget; getting a WindowRectsWidget back shows that the task wrapped
  // it.
  EXPECT_NE(fake.root->as_any().downcast<kgui::WindowRectsWidget>(), nullptr);
}

TEST(AppWindowTask, AFailureIsLoggedAndLeavesNoWindow) {
  auto app = test_app();
  FakeOpener fake;
  fake.fail = true;
  ::testing::internal::CaptureStdout();
  // block_on returns normally here: the opener's error reaches the log and not the caller.
  klib::AppRuntime::block_on(create_app_window_task(request_for(app), fake.opener()));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Failed to create app window: no adapter"), std::string::npos) << out;
  EXPECT_EQ(app->window_count(), 0u);
}

// One fake serves both init calls and the direct task at the end, so a single count of zero covers
// them. The first init runs before a window is registered, the second after.
TEST(KnockrowAppInit, WithAWindowPresentBuildsAndOpensNothing) {
  FakeOpener fake;
  auto hooks = std::make_shared<KnockrowApp>(gui::NavigationOptions{}, fake.opener());
  auto app = std::make_shared<kgui::AppShared>("en-US", nullptr, hooks);
  hooks->init(app, true);
  // A window already registered: the task that init spawns finds it and makes none.
  app->state.lock()->windows.emplace(1, std::make_shared<kgui::WindowState>(kgui::WindowId{1}));
  hooks->init(app, false);
  klib::AppRuntime::block_on(create_app_window_task(request_for(app), fake.opener()));  // behind the lock
  EXPECT_EQ(fake.calls.load(), 0);
}

}  // namespace app_window_test
}  // namespace knockrow
