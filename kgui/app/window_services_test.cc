// The window services on a harness window: theme preference changes, the obscured area, context refreshes and
// the input method's caret rectangle.

#include "kgui/app/window_services.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kgui/app/app_event_arms.h"
#include "kgui/testing/test_tree.h"
#include "kgui/ui/ui_view/view_root.h"

namespace kgui {
namespace {

using testing::TestTree;
using testing::TreeRoot;

ThemeType root_theme(TestTree& tree) { return tree.ctx().meta.get<UiTheme>().ty; }

TEST(WindowServices, ThemePreferenceInstallsTheMatchingThemeOnlyOnChange) {
  TestTree tree;
  tree.window->lock.lock()->system_appearance = 1;
  struct Step {
    uint8_t theme;
    ThemeType installed;
    bool changes;
  };
  // The window starts following the system (dark here).
  const Step steps[] = {
      {2, ThemeType::Light, false},                              // already following: nothing installed
      {1, ThemeType::Dark, true},                                // fixed dark
      {1, ThemeType::Dark, false},                               // same lightness: nothing
      {0, ThemeType::Light, true},  {2, ThemeType::Dark, true},  // back to the system's appearance
      {2, ThemeType::Dark, false},
  };
  for (const Step& s : steps) {
    tree.ctx().meta.changes = 0;
    run_arm(*tree.app, ev::SetTheme{s.theme, tree.view->root_id});
    SCOPED_TRACE(int(s.theme));
    EXPECT_EQ(tree.window->lock.lock()->theme_pref, s.theme);
    EXPECT_EQ((tree.ctx().meta.changes & kChangedTheme) != 0, s.changes);
    if (s.changes) {
      EXPECT_EQ(root_theme(tree), s.installed);
    }
  }
}

TEST(WindowServices, ObscuredAreaIsScaledIntoTheContextAndBroadcast) {
  TestTree tree(800, 600, 2, TreeRoot::ViewRoot);
  tree.root().node.add_interest(UiNodeInterest::WINDOW_SIZE);
  tree.status_pass();
  tree.frame();
  UiContextMeta& meta = tree.ctx().meta;
  const float k = meta.window_scale / meta.scale;
  ASSERT_NE(k, 1.0f);  // the zoom makes the two scales differ

  run_arm(*tree.app, ev::SetObscuredArea{tree.window->window_id, RectF{0, 200, 300, 100}});
  EXPECT_FLOAT_EQ(meta.bottom_overlay.top, 200 * k);
  EXPECT_FLOAT_EQ(meta.bottom_overlay.right, 300 * k);
  EXPECT_FLOAT_EQ(meta.bottom_overlay.bottom, 300 * k);
  ASSERT_FALSE(tree.root().events.empty());
  auto* given = tree.root().events.back().item.get<WidgetEventKind::ObscuredArea>();
  ASSERT_NE(given, nullptr);
  ASSERT_TRUE(given->has_value());
  EXPECT_EQ((*given)->bottom, 300);  // the widgets get the rectangle as given

  tree.view_root()->scroll_y = 40;
  run_arm(*tree.app, ev::ClearObscuredArea{tree.window->window_id});
  EXPECT_EQ(meta.bottom_overlay, Rect{});
  given = tree.root().events.back().item.get<WidgetEventKind::ObscuredArea>();
  ASSERT_NE(given, nullptr);
  EXPECT_FALSE(given->has_value());
  EXPECT_EQ(tree.view_root()->scroll_y, 0);  // the view root scrolls back when the area goes

  // A window that is gone: nothing, no error.
  run_arm(*tree.app, ev::ClearObscuredArea{tree.window->window_id + 1});
}

TEST(WindowServices, LanguageAndRefreshFlagEveryContext) {
  TestTree tree;
  auto lookup = std::make_shared<TextLookup>();
  tree.app->state.lock()->text_lookup = lookup;
  tree.ctx().meta.changes = 0;
  run_arm(*tree.app, ev::LanguageChanged{});
  EXPECT_EQ(tree.ctx().meta.changes, kChangedLanguage);
  EXPECT_EQ(tree.ctx().meta.text_lookup, lookup);
  run_arm(*tree.app, ev::RefreshAllContexts{});
  EXPECT_EQ(tree.ctx().meta.changes, kChangedLanguage | kChangedAllContexts);
}

TEST(WindowServices, ImeAllowedSetsTheWindowsFlagEitherWay) {
  TestTree tree;
  run_arm(*tree.app, ev::ImeAllowed{tree.view->root_id, true});
  EXPECT_TRUE(tree.window->lock.lock()->ime_allowed);
  run_arm(*tree.app, ev::ImeAllowed{tree.view->root_id, false});
  EXPECT_FALSE(tree.window->lock.lock()->ime_allowed);
}

TEST(WindowServices, ImeCursorRectRoundsAndSaturates) {
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  constexpr float kBig = 1e12f;
  struct Case {
    RectF area;
    float scale;
    ImeRect want;
  };
  const Case cases[] = {
      {{10, 20, 1, 16}, 2.2f, {22, 44, 2, 35}},
      {{0.25f, -0.25f, 0.25f, 0.75f}, 2, {1, -1, 1, 2}},  // halves away from zero
      {{kNan, kNan, kNan, kNan}, 1, {0, 0, 0, 0}},
      {{kBig, -kBig, kBig, -5}, 1, {INT32_MAX, INT32_MIN, UINT32_MAX, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.area.x);
    EXPECT_EQ(ime_cursor_rect(c.area, c.scale), c.want);
  }
}

}  // namespace
}  // namespace kgui
