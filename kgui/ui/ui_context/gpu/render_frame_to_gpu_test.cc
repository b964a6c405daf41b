#include "kgui/ui/ui_context/gpu/render_frame_to_gpu.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kgui/testing/offscreen_window.h"
#include "kgui/ui/ui_context/gpu/encode_buffers.h"
#include "kgui/ui/ui_context/gpu/ui_pipelines.h"
#include "kgui/ui/ui_context/ui_context_data.h"

namespace kgui {
namespace {

using kgpu::testing::must;
using kgpu::testing::near;
using kgpu::testing::Rgba;
using testing::OffscreenWindow;
using Format = kgpu::TextureFormat;

const Color kRed{255, 0, 0, 255};
const Color kGreen{0, 255, 0, 255};
const Color kBlue{0, 0, 255, 255};

// The window background every test draws over: opaque blue, cleared with alpha 220.
void blue_background(UiContextData& ctx) {
  UiTheme theme = UiTheme::of(ThemeType::Light);
  theme.base_color.bg = kBlue;
  ctx.meta.replace_root_theme(theme);
}

// A w x h texture of one texel colour, in the bitmap layout, nearest sampling.
std::shared_ptr<const TextureBinding> solid_texture(OffscreenWindow& w, Rgba texel, uint32_t size = 2) {
  kgpu::Texture t = must(w.device.create_texture(
      {.label = "probe", .size = {size, size, 1}, .usage = kgpu::TextureUsage::TextureBinding | kgpu::TextureUsage::CopyDst}));
  std::vector<Rgba> texels(size * size, texel);
  must(w.queue.write_texture({t}, kgpu::testing::bytes_of(texels), {.bytes_per_row = 4 * size, .rows_per_image = size},
                             {size, size, 1}));
  kgpu::Sampler sampler = must(w.device.create_sampler({.label = "probe"}));
  auto binding = std::make_shared<TextureBinding>();
  binding->bind_group = must(w.device.create_bind_group({.label = "probe",
                                                         .layout = w.tree.ctx().gpu->bitmap_texture_layout,
                                                         .entries = {{0, must(t.create_view())}, {1, sampler}}}));
  return binding;
}

const Vec2 kUnitCorners[4] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
std::array<Vec2, 4> corners(float x0, float y0, float x1, float y1) { return {{{x0, y0}, {x0, y1}, {x1, y0}, {x1, y1}}}; }

TEST(RenderFrame, ColouredGeometryBlendsOverTheClearColour) {
  OffscreenWindow w(16, 16);
  blue_background(w.tree.ctx());
  ASSERT_TRUE(w.render([](UiContextData& ctx) {
    ctx.push_rect({0, 0, 8, 16}, Color{255, 0, 0, 128});  // a strip at half alpha
    const Vec2 triangles[6] = {{8, 0}, {8, 8}, {16, 0}, {16, 0}, {8, 8}, {16, 8}};
    ctx.push_list_points(triangles, {0, 0}, kGreen);      // a list left open: encoding closes it
  }));
  EXPECT_EQ(w.presented, 1);
  EXPECT_TRUE(near(w.pixel(12, 12), {0, 0, 255, 220}));  // the clear colour
  const Rgba half = w.pixel(3, 5);
  EXPECT_NEAR(half[0], 128, 2);
  EXPECT_NEAR(half[2], 127, 2);
  EXPECT_TRUE(near(w.pixel(12, 3), {0, 255, 0, 255}));
}

TEST(RenderFrame, TheFrameReachesEveryTargetFormat) {
  // Rgba8Unorm takes a plain copy of the render texture. The others get a drawn copy, alpha-blended over
  // transparent black, so the translucent background arrives premultiplied; the sRGB ones are decoded first,
  // so that the target's encoding gives the stored values back.
  struct Case {
    Format format;
    Rgba background;
  } cases[] = {
      {Format::Rgba8Unorm, {0, 0, 255, 220}},
      {Format::Bgra8Unorm, {0, 0, 220, 220}},
      {Format::Rgba8UnormSrgb, {0, 0, 239, 220}},  // 0.8627 in linear light
      {Format::Bgra8UnormSrgb, {0, 0, 239, 220}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    OffscreenWindow w(16, 16, c.format);
    blue_background(w.tree.ctx());
    ASSERT_TRUE(w.render([](UiContextData& ctx) { ctx.push_rect({0, 0, 8, 16}, Color{200, 100, 10, 255}); }));
    EXPECT_TRUE(near(w.pixel(3, 5), {200, 100, 10, 255}));
    EXPECT_TRUE(near(w.pixel(12, 5), c.background));
  }
}

TEST(RenderFrame, ATargetOfAnotherSizeStillGetsTheFrame) {
  // The surface was rebuilt at the window's size before the resize reached the context.
  for (uint32_t size : {8u, 24u}) {
    OffscreenWindow w(16, 16);
    w.target = must(w.device.create_texture({.label = "resized surface",
                                             .size = {size, size, 1},
                                             .usage = kgpu::TextureUsage::RenderAttachment |
                                                      kgpu::TextureUsage::CopySrc | kgpu::TextureUsage::CopyDst}));
    blue_background(w.tree.ctx());
    ASSERT_TRUE(w.render([](UiContextData& ctx) { ctx.push_rect({0, 0, 4, 4}, kGreen); }));
    EXPECT_TRUE(near(w.pixel(1, 1), {0, 255, 0, 255}));
    EXPECT_TRUE(near(w.pixel(6, 6), {0, 0, 255, 220}));
  }
}

TEST(RenderFrame, DarkThemeClearsToItsBackground) {
  OffscreenWindow w(8, 8);
  w.tree.ctx().meta.replace_root_theme(UiTheme::of(ThemeType::Dark));
  ASSERT_TRUE(w.render());
  EXPECT_TRUE(near(w.pixel(4, 4), {66, 66, 66, 220}));
}

TEST(RenderFrame, BitmapsSampleTheirTexture) {
  OffscreenWindow w(16, 16);
  blue_background(w.tree.ctx());
  auto green = solid_texture(w, {0, 255, 0, 255});
  auto coverage = solid_texture(w, {128, 0, 0, 0});
  ASSERT_TRUE(w.render([&](UiContextData& ctx) {
    // The bitmap ignores its vertex colour.
    const auto left = corners(0, 0, 8, 16);
    ctx.push_bitmap(green, kUnitCorners, left, kRed);
    // The alpha bitmap tints its vertex colour by the texture's red channel.
    const uint32_t white = 0xffffffff;
    ctx.push_alpha_bitmap(coverage, {{white, 0, 0, 8, 0, 0}, {white, 0, 1, 8, 16, 0}, {white, 1, 0, 16, 0, 0},
                                     {white, 1, 1, 16, 16, 0}});
  }));
  EXPECT_TRUE(near(w.pixel(3, 8), {0, 255, 0, 255}));
  const Rgba tinted = w.pixel(12, 8);  // white at 128/255 over blue
  EXPECT_NEAR(tinted[0], 128, 2);
  EXPECT_NEAR(tinted[2], 255, 2);
}

TEST(RenderFrame, ClipsSetAndRestoreTheScissor) {
  OffscreenWindow w(16, 16, Format::Rgba8Unorm, 2);  // 8 x 8 logical units
  blue_background(w.tree.ctx());
  ASSERT_TRUE(w.render([](UiContextData& ctx) {
    auto inner = ctx.push_clip({1, 1, 3, 3});  // device pixels 2..6
    ctx.push_rect({0, 0, 8, 8}, kGreen);
    ctx.restore_clip(inner);
    auto empty = ctx.push_clip({4, 4, 4, 7});  // no width: the scissor keeps pixel (0, 0) alone
    ctx.push_rect({0, 0, 8, 8}, kRed);
    ctx.restore_clip(empty);  // back to no clip: the whole target
    ctx.push_rect({0, 6, 8, 8}, kGreen);
  }));
  EXPECT_TRUE(near(w.pixel(0, 0), {255, 0, 0, 255}));
  EXPECT_TRUE(near(w.pixel(1, 0), {0, 0, 255, 220}));
  EXPECT_TRUE(near(w.pixel(2, 2), {0, 255, 0, 255}));
  EXPECT_TRUE(near(w.pixel(5, 5), {0, 255, 0, 255}));
  EXPECT_TRUE(near(w.pixel(6, 6), {0, 0, 255, 220}));
  EXPECT_TRUE(near(w.pixel(15, 13), {0, 255, 0, 255}));
}

TEST(RenderFrame, AClipBeyondTheWindowIsCutToIt) {
  OffscreenWindow w(16, 16);
  blue_background(w.tree.ctx());
  ASSERT_TRUE(w.render([](UiContextData& ctx) {
    ctx.push_clip({-4, 2, 40, 6});
    ctx.push_rect({0, 0, 16, 16}, kGreen);
  }));
  EXPECT_TRUE(near(w.pixel(15, 3), {0, 255, 0, 255}));
  EXPECT_TRUE(near(w.pixel(15, 7), {0, 0, 255, 220}));
}

TEST(RenderFrame, ScissorOfAClip) {
  RenderBuffers b;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  b.clips = {{1.5f, 2, 4.75f, 3}, {4, 4, 4, 9}, {5, 5, 2, 9}, {-3, 1, 2, 2}, {nan, 0, 4, 4}, {0, 0, 3e9f, 1}};
  struct Case {
    uint64_t clip;
    Scissor expected;
  } cases[] = {
      {0, {3, 4, 6, 2}},                   // times the scale of 2, truncated
      {1, {0, 0, 1, 1}},                   // no width
      {2, {0, 0, 1, 1}},                   // inverted
      {3, {0, 2, 10, 2}},                  // a negative edge becomes 0
      {4, {0, 0, 1, 1}},                   // NaN compares as empty
      {5, {0, 0, 4294967295u, 2}},         // beyond u32: saturated
      {kNoClip, {0, 0, 640, 480}},         // no clip: the whole target
      {6, {0, 0, 640, 480}},               // an index past the list counts as none
  };
  for (const Case& c : cases) EXPECT_EQ(scissor_of_clip(b, c.clip, 2, {640, 480}), c.expected) << c.clip;
}

TEST(RenderFrame, GradientsReadTheirUniformSlot) {
  OffscreenWindow w(16, 16);
  blue_background(w.tree.ctx());
  ASSERT_TRUE(w.render([](UiContextData& ctx) {
    RenderBuffers& b = ctx.render_buffers;
    // Slot 3 holds a black-to-white linear gradient along x; slot 0 one magenta stop.
    b.gradient_uniforms.resize(4);
    b.gradient_uniforms[0] = {.gradient_type = 0, .stop_count = 1};
    b.gradient_uniforms[3] = {.gradient_type = 0, .stop_count = 2, .linear_start = {0, 0}, .linear_end = {16, 0}};
    b.gradient_stops = {{0, 1, 0, 1, 1}, {0, 0, 0, 0, 1}, {1, 1, 1, 1, 1}};
    b.gradient_vertices = {{0, 0, 1}, {0, 16, 1}, {16, 0, 1}, {16, 16, 1}};
    ctx.current().push_op(RenderOp::range(RenderOpKind::Gradient, 0, 4, 3), b);
  }));
  EXPECT_NEAR(w.pixel(3, 9)[0], 3.5 / 16 * 255, 2);
  EXPECT_NEAR(w.pixel(12, 2)[0], 12.5 / 16 * 255, 2);
  EXPECT_EQ(w.pixel(12, 2)[1], w.pixel(12, 2)[0]);  // grey, not the magenta of slot 0
}

TEST(RenderFrame, LayersDrawInOrderAndTheTopLayerLast) {
  OffscreenWindow w(8, 8);
  blue_background(w.tree.ctx());
  ASSERT_TRUE(w.render([](UiContextData& ctx) {
    ctx.select_row(kTopLayer, 0);
    ctx.push_rect({0, 0, 4, 8}, kRed);
    ctx.select_row(1, 0);
    ctx.push_rect({0, 0, 8, 8}, kGreen);
  }));
  EXPECT_TRUE(near(w.pixel(2, 2), {255, 0, 0, 255}));
  EXPECT_TRUE(near(w.pixel(6, 2), {0, 255, 0, 255}));
}

// Captures the log lines a frame writes.
struct FrameLog {
  FrameLog() { ::testing::internal::CaptureStdout(); }
  std::string take() { return ::testing::internal::GetCapturedStdout(); }
};

TEST(RenderFrameSkips, ThreeFramesInFlightSkipWithoutAcquiringAndComeBackOnCompletion) {
  OffscreenWindow w(8, 8);
  std::atomic<uint32_t>& in_flight = *w.tree.ctx().gpu->frames_in_flight;
  in_flight.store(3);
  FrameLog log;
  EXPECT_FALSE(w.render());
  EXPECT_NE(log.take().find("Delay render queue full: 3"), std::string::npos);
  EXPECT_EQ(w.acquired, 0);
  EXPECT_EQ(w.retries->load(), 1);

  // Once the GPU finished a frame the skipped one is asked for again.
  in_flight.store(0);
  EXPECT_TRUE(w.render());
  must(w.device.poll(kgpu::PollMode::Wait));
  EXPECT_EQ(in_flight.load(), 0u);
  EXPECT_EQ(w.retries->load(), 2);
  // A completion without a skipped frame asks for nothing.
  EXPECT_TRUE(w.render());
  must(w.device.poll(kgpu::PollMode::Wait));
  EXPECT_EQ(w.retries->load(), 2);
}

TEST(RenderFrameSkips, EveryUnusableTextureSkipsTheFrameAndAsksForARetry) {
  struct Case {
    std::optional<kgpu::ErrorKind> error;
    bool suboptimal;
    const char* log;
  } cases[] = {
      {kgpu::ErrorKind::SurfaceLost, false, "Surface lost"},
      {kgpu::ErrorKind::Validation, false, "Surface validation error"},
      {kgpu::ErrorKind::SurfaceOutdated, false, nullptr},
      {kgpu::ErrorKind::SurfaceTimeout, false, nullptr},
      {std::nullopt, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log ? c.log : c.suboptimal ? "suboptimal" : "silent");
    OffscreenWindow w(8, 8);
    if (c.error) w.fail_next_acquire = kgpu::Error{*c.error, "probe"};
    w.next_suboptimal = c.suboptimal;
    FrameLog log;
    EXPECT_FALSE(w.render());
    const std::string lines = log.take();
    if (c.log) {
      EXPECT_NE(lines.find(c.log), std::string::npos) << lines;
    } else {
      EXPECT_EQ(lines.find("kgui::ui::ui_context"), std::string::npos) << lines;
    }
    EXPECT_EQ(w.acquired, 1);
    EXPECT_EQ(w.presented, 0);
    EXPECT_EQ(w.retries->load(), 1);
    EXPECT_EQ(w.tree.ctx().gpu->frames_in_flight->load(), 0u);
    // The retry draws.
    EXPECT_TRUE(w.render());
    EXPECT_EQ(w.presented, 1);
  }
}

TEST(RenderFrameSkips, AResizedContextSkipsBeforeAcquiring) {
  OffscreenWindow w(8, 8);
  EXPECT_FALSE(w.render([](UiContextData& ctx) { ctx.meta.resized = true; }));
  EXPECT_EQ(w.acquired, 0);
  EXPECT_EQ(w.retries->load(), 1);
}

}  // namespace
}  // namespace kgui
