// The viewer's frames on lavapipe: the fitted picture centred, the scroll bar strips at overflow, and a drag
// that pans by rewriting the recorded vertices in place, drawn again without a new render.
// image_viewer_frame.png beside this file is the panned frame.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kgui/app_event/recognized_gesture.h"
#include "kgui/testing/manual_ui_clock.h"
#include "kgui/testing/offscreen_window.h"
#include "kgui/testing/theme_probe.h"
#include "kgui/testing/widget_probes.h"
#include "kgui/ui/theme/ui_theme.h"
#include "kgui/ui/ui_widgets/image_viewer/image_viewer.h"

namespace kgui {
namespace {

using kgpu::testing::Rgba;

// 100 x 50 pixels: the left half red, the right half blue.
klib::DecodedImage halves() {
  klib::DecodedImage img{{}, 100, 50, 1};
  for (uint32_t y = 0; y < 50; ++y) {
    for (uint32_t x = 0; x < 100; ++x) {
      const bool left = x < 50;
      img.rgba.insert(img.rgba.end(),
                      {static_cast<uint8_t>(left ? 255 : 0), 0, static_cast<uint8_t>(left ? 0 : 255), 255});
    }
  }
  return img;
}

const Rgba kRed{255, 0, 0, 255};
const Rgba kBlue{0, 0, 255, 255};

// A viewer filling a 200 x 160 window, drawn frame by frame; the node's statuses are cleared after each frame
// as the window's frame cycle does.
struct Frame {
  testing::ManualUiClock clock{1'000'000};
  testing::OffscreenWindow window{200, 160, kgpu::TextureFormat::Rgba8Unorm, 1};
  testing::NoAncestors ancestors;
  ImageViewer v;
  int renders = 0;

  explicit Frame(ImageViewerProps props) : v(std::move(props)) {
    v.install_still_image(halves(), window.tree.ctx());
    render();
    render();  // the fit asked for another cycle
  }
  void render() {
    ASSERT_TRUE(window.render([&](UiContextData& ctx) {
      ++renders;
      testing::run_passes(v, Rect{0, 0, 200, 160}, ctx);
    }));
    v.node.cell().status.store(0);
    v.node.cell().subtree_status.store(0);
  }
  Rgba px(float x, float y) { return window.pixel(static_cast<uint32_t>(x), static_cast<uint32_t>(y)); }
  void gesture(GestureKind kind) {
    RecognizedGesture g{std::move(kind), 0, 0, PointF{}};
    v.on_event(BoxedWidgetEvent{WidgetEventItem::make<WidgetEventKind::Gesture>(
                                    GestureEvent{std::make_shared<const RecognizedGesture>(g), 0}),
                                std::nullopt, clock.now()},
               ancestors, window.tree.ctx());
  }
};

TEST(ImageViewerGpu, TheFittedPictureIsCentred) {
  Frame f(ImageViewerProps{});
  // Fitted at 1.8: 180 x 90, centred at (10, 35).
  ASSERT_FLOAT_EQ(f.v.st.zoom, 1.8f);
  const std::string saved = f.window.save_test_frame();
  const Rgba background = f.px(5, 5);
  EXPECT_EQ(f.px(12, 37), kRed) << saved;
  EXPECT_EQ(f.px(98, 80), kRed) << saved;
  EXPECT_EQ(f.px(102, 80), kBlue) << saved;
  EXPECT_EQ(f.px(188, 123), kBlue) << saved;
  EXPECT_EQ(f.px(8, 80), background) << saved;
  EXPECT_EQ(f.px(100, 33), background) << saved;
  EXPECT_EQ(f.px(100, 127), background) << saved;
  EXPECT_FALSE(f.v.scrollbars->has_h || f.v.scrollbars->has_v) << "a fitted picture needs no strips";
}

TEST(ImageViewerGpu, ADragPansInPlaceAndTheStripsFollow) {
  // At zoom 4 the picture is 400 x 200 in 200 x 160: both strips, a viewport of 192 x 152.
  Frame f(ImageViewerProps{.initial_zoom = 4});
  const ScrollbarStyle& style = f.window.tree.ctx().meta.get<UiTheme>().scrollbar;
  ASSERT_TRUE(f.v.scrollbars && f.v.scrollbars->has_h && f.v.scrollbars->has_v);
  std::string saved = f.window.save_test_frame();
  EXPECT_EQ(f.px(100, 80), kRed) << saved;
  const float strip_y = 156;
  // The horizontal thumb starts at the track's left end; the track's right end is bare.
  const Rgba track = testing::blend_over(style.track_color, kRed);
  EXPECT_LE(testing::channel_diff(f.px(3, 158), testing::blend_over(style.thumb_color, track)), 3)
      << "thumb at the start";
  EXPECT_LE(testing::channel_diff(f.px(185, strip_y), track), 3) << "bare track";

  const int renders = f.renders;
  f.gesture(gesture::RawDragStart{{DragSample{PointF{180, 80}, f.clock.now()}}});
  f.clock.advance(16'000);
  f.gesture(gesture::RawDrag{{DragSample{PointF{30, 80}, f.clock.now()}}});
  ASSERT_EQ(f.v.st.pan_offset.x, 150);
  EXPECT_FALSE(f.v.node.status() & UiNodeStatus::RENDER_REQUEST) << "no new render was asked for";
  ASSERT_TRUE(f.window.redraw());
  EXPECT_EQ(f.renders, renders) << "the pan is drawn from the rewritten recording";
  saved = f.window.save_test_frame();
  f.window.write_png(::testing::TempDir() + "image_viewer_frame.png");
  // Screen x 100 shows picture unit 250: the blue half.
  EXPECT_EQ(f.px(100, 80), kBlue) << saved;
  EXPECT_EQ(f.px(40, 80), kRed) << saved;  // unit 190
  EXPECT_LE(testing::channel_diff(f.px(3, 158), track), 3) << "the thumb has left the start";
  EXPECT_LE(testing::channel_diff(
                f.px(120, 158), testing::blend_over(style.thumb_color, testing::blend_over(style.track_color, kBlue))),
            3)
      << "the thumb moved along";
}

TEST(ImageViewerGpu, ZoomingUntilAStripAppearsSchedulesARender) {
  Frame f(ImageViewerProps{});
  ASSERT_FALSE(f.v.scrollbars->has_h);
  f.v.st.pointer_pos = Offset{100, 80};
  f.v.on_event(BoxedWidgetEvent{WidgetEventItem::make<WidgetEventKind::Magnify>(Magnify{2, 0}), std::nullopt, 0},
               f.ancestors, f.window.tree.ctx());
  EXPECT_TRUE(f.v.node.status() & UiNodeStatus::RENDER_REQUEST) << "the strip set changed: a full render";
}

}  // namespace
}  // namespace kgui
