#include "kgui/ui/ui_widgets/slanted_switcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "kgui/app_event/recognized_gesture.h"
#include "kgui/testing/fake_app_event_sink.h"
#include "kgui/testing/offscreen_window.h"
#include "kgui/testing/pinned_font_config.h"
#include "kgui/testing/theme_probe.h"
#include "kgui/text/font/native_font/font_registry.h"
#include "kgui/ui/theme/ui_theme.h"

namespace kgui::slanted_switcher_test {
namespace {

using kgui::testing::run_passes;

struct NoAncestors final : UiWidgetAncestors {
  size_t total() const override { return 0; }
  UiWidget& at(size_t) const override { std::abort(); }
};

class SlantedSwitcherTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { set_font_registry_config(testing::pinned_font_config()); }
};

TEST_F(SlantedSwitcherTest, HitTestFollowsTheSlantAndLeavesGapsEmpty) {
  // Cells 60 and 80 wide, gap 10, height 20, slant tan = 0.5 (a 10 px lean), row at (100, 50).
  const float widths[] = {60, 80};
  struct Case {
    float gap, x, y;
    std::optional<size_t> want;
  } cases[] = {
      {10, 100, 70, 0},             // bottom-left corner of the first cell
      {10, 105, 50, std::nullopt},  // top row: the cell starts 10 further right
      {10, 110, 50, 0},
      {10, 165, 70, std::nullopt},  // in the gap at the bottom
      {10, 170, 70, 1},
      {10, 174, 60, std::nullopt},  // half way up the gap leans 5 right
      {10, 176, 60, 1},
      {0, 160, 70, 0},  // no gap: the shared edge belongs to the left cell
      {10, 120, 49.9f, std::nullopt},
      {10, 120, 70.1f, std::nullopt},
      {10, 251, 70, std::nullopt},  // past the last cell
  };
  for (const Case& c : cases) {
    EXPECT_EQ(slanted_cell_at(widths, c.gap, 20, 0.5f, 100, 50, c.x, c.y), c.want) << c.gap << " " << c.x << "," << c.y;
  }
  EXPECT_EQ(slanted_cell_at(widths, 0, 0, 0.5f, 100, 50, 110, 50), std::nullopt);  // no height: no cell
}

TEST_F(SlantedSwitcherTest, CellsAreAtLeast56WideAndTheRowAddsGapsAndOneLean) {
  UiContextData ctx(400, 100, 1);
  SlantedSwitcher none(SlantedSwitcherProps{.height = 30});
  none.prepare(ctx);
  EXPECT_EQ(none.measure({}, ctx.meta), (UiLayoutInfo{{0, 0}, 0, 30}));

  SlantedSwitcher s(
      SlantedSwitcherProps{.options = {"a", "A much longer label"}, .slant_angle = 45, .gap = 6, .height = 30});
  s.prepare(ctx);
  ASSERT_EQ(s.st.cell_widths.size(), 2u);
  EXPECT_EQ(s.st.cell_widths[0], 56);
  EXPECT_GT(s.st.cell_widths[1], 100);
  const float lean = 30 * std::tan(45 * 0.017453292f);
  EXPECT_FLOAT_EQ(s.measure({}, ctx.meta).width, 56 + s.st.cell_widths[1] + 6 + lean);
}

TEST_F(SlantedSwitcherTest, TapsSelectAndReportEvenTheSelectedCellAndEveryGestureIsConsumed) {
  kgui::testing::FakeAppEventSink sink;
  UiContext ctx(400, 100, 1);
  std::vector<size_t> reported;
  SlantedSwitcher s(SlantedSwitcherProps{
      .options = {"one", "two"}, .slant_angle = 0, .gap = 10, .height = 30, .selected = 0, .on_change = [&](size_t i) {
        reported.push_back(i);
      }});
  ctx.begin_render_step();
  run_passes(s, {0, 0, 400, 30}, ctx);
  NoAncestors none;
  auto tap = [&](float x) {
    auto g = std::make_shared<RecognizedGesture>(RecognizedGesture{.ty = gesture::Tap{{x, 10}}});
    return s
        .on_event(
            BoxedWidgetEvent{WidgetEventItem::make<WidgetEventKind::Gesture>(GestureEvent{g, 0}), std::nullopt, 0},
            none, ctx)
        .code;
  };
  EXPECT_EQ(tap(70), WidgetEventCode::Stop);  // the second cell starts at 56 + 10
  EXPECT_EQ(tap(70), WidgetEventCode::Stop);
  EXPECT_EQ(tap(60), WidgetEventCode::Stop);  // the gap: consumed, nothing selected
  EXPECT_EQ(reported, (std::vector<size_t>{1, 1}));
  EXPECT_EQ(s.props.selected, 1u);

  // Moving over cells hovers them; leaving the row fades out on the last one.
  auto move = [&](float x) {
    return s
        .on_event(BoxedWidgetEvent{WidgetEventItem::make<WidgetEventKind::PointerMove>(Offset{x, 10}), std::nullopt, 0},
                  none, ctx)
        .code;
  };
  EXPECT_EQ(move(10), WidgetEventCode::Stop);
  EXPECT_EQ(s.st.hovered, 0u);
  move(70);
  EXPECT_EQ(s.st.hovered, 1u);
  EXPECT_EQ(
      s.on_event(BoxedWidgetEvent{WidgetEventItem::make<WidgetEventKind::HoverChange>(1), std::nullopt, 0}, none, ctx)
          .code,
      WidgetEventCode::Proceed);
  EXPECT_EQ(s.st.hovered, std::nullopt);
  EXPECT_EQ(s.st.shadow_hovered, 1u);
}

TEST_F(SlantedSwitcherTest, TheSelectedCellTakesItsThemesColour) {
  struct Case {
    ThemeType ty;
    kgpu::testing::Rgba want;
  } cases[] = {{ThemeType::Light, {0x8F, 0xBF, 0xE8, 255}}, {ThemeType::Dark, {0x3A, 0x6E, 0xA5, 255}}};
  for (const Case& c : cases) {
    kgui::testing::OffscreenWindow w(200, 60);
    SlantedSwitcher s(
        SlantedSwitcherProps{.options = {"", "b"}, .slant_angle = 20, .gap = 8, .height = 30, .selected = 0});
    ASSERT_TRUE(w.render([&](UiContextData& ctx) {
      UiTheme theme = ctx.meta.get<UiTheme>();
      theme.ty = c.ty;
      ctx.meta.provide(std::move(theme));
      run_passes(s, {10, 10, 10 + s.total_width(), 40}, ctx);
    }));
    // Inside the first (empty) cell, away from its rounded corners and slanted edges.
    EXPECT_EQ(w.pixel(40, 25), c.want) << static_cast<int>(c.ty);
    EXPECT_FALSE(w.pixel(100, 25) == c.want) << static_cast<int>(c.ty);
    w.save_test_frame();
  }
}

}  // namespace
}  // namespace kgui::slanted_switcher_test
