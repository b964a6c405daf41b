#include "kgui/ui/theme/theme_cache.h"

#include <gtest/gtest.h>

#include "kgui/testing/test_widget.h"

namespace kgui {
namespace {

using testing::TestValue;
using testing::TestWidget;

TEST(ThemeCache, CapturesTheThemeInEffectOnlyWhenAsked) {
  UiContextData ctx(100, 100, 1);
  ThemeCache<TestWidget> cache{TestWidget("child")};
  ctx.meta.provide(TestValue{4});

  // Without a request: the child is prepared, nothing is copied.
  cache.prepare_wrapper(ctx);
  EXPECT_EQ(cache.props.child.seen, 4);
  EXPECT_EQ(cache.theme_cache, nullptr);

  // Under an ancestor's bold scope the copy is the pushed theme, not the root one.
  size_t mark = ctx.meta.push_log_len();
  ctx.meta.push_bold_text();
  cache.cache_theme = true;
  cache.prepare_wrapper(ctx);
  EXPECT_FALSE(cache.cache_theme);
  ASSERT_NE(cache.theme_cache, nullptr);
  EXPECT_EQ(cache.theme_cache->text.font_weight, FontWeight::Bold);
  EXPECT_EQ(*cache.theme_cache, ctx.meta.get<UiTheme>());
  ctx.meta.truncate_provided(mark);

  // A prepare without a request keeps the untaken copy; a second capture replaces it.
  UiTheme* first = cache.theme_cache.get();
  cache.prepare_wrapper(ctx);
  EXPECT_EQ(cache.theme_cache.get(), first);
  ctx.meta.provide(UiTheme::of(ThemeType::Dark));
  cache.cache_theme = true;
  cache.prepare_wrapper(ctx);
  EXPECT_EQ(cache.theme_cache->ty, ThemeType::Dark);
  EXPECT_EQ(cache.theme_cache->text.font_weight, UiTheme::of(ThemeType::Dark).text.font_weight);

  // The owner takes it, leaving the wrapper idle.
  std::unique_ptr<UiTheme> taken = std::move(cache.theme_cache);
  EXPECT_EQ(cache.theme_cache, nullptr);
  EXPECT_EQ(cache.children().len(), 1u);
  EXPECT_EQ(&cache.children().get_mut(0), &cache.props.child);
}

TEST(ThemeCache, PlacesItsOwnNodeAndThenItsChild) {
  UiContextData ctx(100, 100, 1);
  ThemeCache<TestWidget> cache{TestWidget("child")};
  cache.props.child.rect = Rect{10, 20, 30, 40};
  const UiWidgetRect at{Rect{0, 0, 50, 60}, Rect{0, 0, 50, 60}};
  cache.place_wrapper(at, ctx);
  EXPECT_EQ(cache.node.cell().rect.reactive, at.reactive);
  EXPECT_TRUE(cache.node.cell().placed_stamp.has_value());
  EXPECT_TRUE(cache.props.child.node.cell().placed_stamp.has_value());
}

}  // namespace
}  // namespace kgui
