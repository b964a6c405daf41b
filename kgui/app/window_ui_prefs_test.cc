// The stored UI preferences reaching a harness window: the scale through the root's AppEvent 30, the theme
// through a closure run as the main thread.

#include "kgui/app/window_ui_prefs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <thread>

#include "kdb/testing/temp_dir.h"
#include "kgui/testing/test_tree.h"

namespace kgui {
namespace {

using testing::TestTree;

// Runs `f` on a thread of its own: the test's thread counts as the main thread, from which the theme's closure
// would go through the task pool instead of straight to the captured events.
template <class F>
void off_main_thread(F f) {
  std::thread(std::move(f)).join();
}

// Points the application data folder, and with it the preferences file, at a fresh folder for the test.
class WindowUiPrefs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = getenv("XDG_DATA_HOME")) old_ = old;
    setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    if (old_) {
      setenv("XDG_DATA_HOME", old_->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
  }

  kdb::testing::TempDir dir_;
  std::optional<std::string> old_;
};

TEST_F(WindowUiPrefs, StoredScaleAndThemeReachTheWindow) {
  persist_ui_scale(1.5f);
  persist_theme_choice(ThemeChoice::Dark);
  TestTree tree;
  tree.deliver();
  off_main_thread([&] { apply_ui_preferences_to_window(tree.window); });
  EXPECT_EQ(tree.sink.tags(), (std::vector<uint8_t>{app_event_tag<ev::SetUiScale>, app_event_tag<ev::RunOnApp>}));
  tree.deliver();
  EXPECT_EQ(tree.ctx().meta.zoom, 1.5f);
  EXPECT_EQ(tree.window->lock.lock()->theme_pref, 1);
  EXPECT_EQ(tree.ctx().meta.get<UiTheme>().ty, ThemeType::Dark);
}

TEST_F(WindowUiPrefs, NothingStoredLeavesTheWindowAlone) {
  TestTree tree;
  tree.deliver();
  const float zoom = tree.ctx().meta.zoom;
  const uint8_t theme = tree.window->lock.lock()->theme_pref;
  off_main_thread([&] { apply_ui_preferences_to_window(tree.window); });
  EXPECT_TRUE(tree.sink.tags().empty());
  EXPECT_EQ(tree.ctx().meta.zoom, zoom);
  EXPECT_EQ(tree.window->lock.lock()->theme_pref, theme);
}

TEST_F(WindowUiPrefs, TheThemeHandleCompletesOnceTheMainThreadSetIt) {
  TestTree tree;
  tree.deliver();
  std::shared_ptr<MainCall<std::monostate>> done;
  off_main_thread([&] { done = apply_theme_on_main_thread(tree.window, ThemeChoice::Light); });
  EXPECT_FALSE(done->done());
  tree.deliver();
  EXPECT_TRUE(done->done());
  EXPECT_EQ(tree.window->lock.lock()->theme_pref, 0);
}

}  // namespace
}  // namespace kgui
