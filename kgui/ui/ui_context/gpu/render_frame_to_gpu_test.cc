#include "kgui/ui/ui_context/gpu/render_frame_to_gpu.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "kgui/testing/offscreen_window.h"
#include "kgui/ui/ui_context/caret_blink.h"
#include "kgui/ui/ui_context/composition_layer.h"
#include "kgui/ui/ui_context/gpu/encode_buffers.h"
#include "kgui/ui/ui_context/gpu/ui_pipelines.h"
#include "kgui/ui/ui_context/ui_context_data.h"

namespace kgui::render_frame_to_gpu_test {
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
  kgpu::Texture t =
      must(w.device.create_texture({.label = "probe",
                                    .size = {size, size, 1},
                                    .usage = kgpu::TextureUsage::TextureBinding | kgpu::TextureUsage::CopyDst}));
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
std::array<Vec2, 4> corners(float x0, float y0, float x1, float y1) {
  return {{{x0, y0}, {x0, y1}, {x1, y0}, {x1, y1}}};
}

TEST(RenderFrame, ColouredGeometryBlendsOverTheClearColour) {
  OffscreenWindow w(16, 16);
  blue_background(w.tree.ctx());
  ASSERT_TRUE(w.render([](UiContextData& ctx) {
    ctx.push_rect({0, 0, 8, 16}, Color{255, 0, 0, 128});  // a strip at half alpha
    const Vec2 triangles[6] = {{8, 0}, {8, 8}, {16, 0}, {16, 0}, {8, 8}, {16, 8}};
    ctx.push_list_points(triangles, {0, 0}, kGreen);  // a list left open: encoding closes it
  }));
  EXPECT_EQ(w.presented, 1);
  EXPECT_TRUE(near(w.pixel(12, 12), {0, 0, 255, 220}));  // the clear colour
  const Rgba half = w.pixel(3, 5);
  EXPECT_NEAR(half[0], 128, 2);
  EXPECT_NEAR(half[2], 127, 2);
  EXPECT_TRUE(near(w.pixel(12, 3), {0, 255, 0, 255}));
}

TEST(RenderFrame, TheFrameReachesEveryTargetFormatWithTheSameStraightAlpha) {
  // Rgba8Unorm takes a plain copy of the render texture, the others a drawn copy (the sRGB ones decoded first,
  // so that the target's encoding gives the stored values back). Every target gets the same values: the
  // translucent background and a half-covering edge unpremultiplied, as they are in the render texture.
  struct Case {
    Format format;
    Rgba background;
  } cases[] = {
      {Format::Rgba8Unorm, {0, 0, 255, 220}},
      {Format::Bgra8Unorm, {0, 0, 255, 220}},
      {Format::Rgba8UnormSrgb, {0, 0, 255, 220}},
      {Format::Bgra8UnormSrgb, {0, 0, 255, 220}},
  };
  std::optional<Rgba> first_edge;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    OffscreenWindow w(16, 16, c.format);
    blue_background(w.tree.ctx());
    ASSERT_TRUE(w.render([](UiContextData& ctx) {
      ctx.push_rect({0, 0, 8, 16}, Color{200, 100, 10, 255});
      // Half a pixel column of translucent red over the background.
      ctx.push_rect({10, 0, 10.5f, 16}, Color{255, 0, 0, 128});
    }));
    EXPECT_TRUE(near(w.pixel(3, 5), {200, 100, 10, 255}));
    EXPECT_TRUE(near(w.pixel(12, 5), c.background));
    const Rgba edge = w.pixel(10, 5);
    if (!first_edge) first_edge = edge;
    // The sRGB round trip may move a value by a step.
    EXPECT_TRUE(near(edge, *first_edge)) << static_cast<int>(edge[0]) << " " << static_cast<int>(edge[2]) << " "
                                         << static_cast<int>(edge[3]);
    if (c.format == Format::Bgra8Unorm) w.save_test_frame();
  }
}

TEST(RenderFrame, ATargetOfAnotherSizeStillGetsTheFrame) {
  // The surface was rebuilt at the window's size before the resize reached the context.
  for (uint32_t size : {8u, 24u}) {
    OffscreenWindow w(16, 16);
    w.target = must(w.device.create_texture(
        {.label = "resized surface",
         .size = {size, size, 1},
         .usage = kgpu::TextureUsage::RenderAttachment | kgpu::TextureUsage::CopySrc | kgpu::TextureUsage::CopyDst}));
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
    ctx.push_alpha_bitmap(
        coverage, {{white, 0, 0, 8, 0, 0}, {white, 0, 1, 8, 16, 0}, {white, 1, 0, 16, 0, 0}, {white, 1, 1, 16, 16, 0}});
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
      {0, {3, 4, 6, 2}},            // times the scale of 2, truncated
      {1, {0, 0, 1, 1}},            // no width
      {2, {0, 0, 1, 1}},            // inverted
      {3, {0, 2, 10, 2}},           // a negative edge becomes 0
      {4, {0, 0, 1, 1}},            // NaN compares as empty
      {5, {0, 0, 4294967295u, 2}},  // beyond u32: saturated
      {kNoClip, {0, 0, 640, 480}},  // no clip: the whole target
      {6, {0, 0, 640, 480}},        // an index past the list counts as none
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

void record_backdrop_blur(UiContextData& ctx, float blur, Rect rect) {
  const BlurParams p = shadow_blur_params(blur, ctx.meta.scale, ctx.physical_width, ctx.physical_height);
  auto [start, end] = ctx.render_buffers.push_blur_quad(p, rect);
  ctx.current().push_op(RenderOp::range(RenderOpKind::BackdropBlur, start, end), ctx.render_buffers);
}

TEST(RenderEffects, BackdropBlursReadWhatThePassBeforeThemLeft) {
  // Red left of x = 16, green right of it; the blur reaches 4 pixels. A second blur reads the first one's
  // result, so it reaches further than one blur can.
  auto frame = [](int blurs) {
    auto w = std::make_unique<OffscreenWindow>(32, 8);
    blue_background(w->tree.ctx());
    EXPECT_TRUE(w->render([&](UiContextData& ctx) {
      ctx.push_rect({0, 0, 16, 8}, kRed);
      ctx.push_rect({16, 0, 32, 8}, kGreen);
      for (int i = 0; i < blurs; ++i) record_backdrop_blur(ctx, 4, {4, 0, 28, 8});
    }));
    return w;
  };
  auto one = frame(1);
  auto two = frame(2);
  two->save_test_frame();
  // Next to the edge both are mixed, symmetrically.
  const Rgba left = one->pixel(15, 4), right = one->pixel(16, 4);
  EXPECT_GT(left[1], 40);
  EXPECT_GT(right[0], 40);
  EXPECT_NEAR(left[0], right[1], 3);
  // Five pixels off the edge one blur (3 taps a side) leaves the colour; two carry some over.
  EXPECT_TRUE(near(one->pixel(11, 4), {255, 0, 0, 255}));
  EXPECT_GT(two->pixel(11, 4)[1], 4);
  EXPECT_GT(two->pixel(14, 4)[1], one->pixel(14, 4)[1]);
  // Outside the blur quads nothing moves.
  EXPECT_TRUE(near(two->pixel(1, 4), {255, 0, 0, 255}));
  EXPECT_TRUE(near(two->pixel(30, 4), {0, 255, 0, 255}));
}

TEST(RenderEffects, ABlurredShadowIsSymmetricAndFadesOverItsRadius) {
  OffscreenWindow w(48, 48);
  blue_background(w.tree.ctx());
  const Color black{0, 0, 0, 255};
  ASSERT_TRUE(w.render([&](UiContextData& ctx) {
    const auto box = corners(16, 16, 32, 32);
    const std::span<const Vec2> shapes[1] = {box};
    ctx.push_shadow(shapes, {}, black, true, {8, 8, 40, 40}, 6);
    ctx.push_rect({0, 46, 48, 48}, kGreen);  // the frame goes on after the shadow
  }));
  w.save_test_frame();
  // Darkest under the box, fading outwards: blue falls as the shadow grows.
  std::vector<int> row;
  for (uint32_t x = 8; x < 40; ++x) row.push_back(w.pixel(x, 24)[2]);
  for (size_t i = 0; i < row.size() / 2; ++i) {
    EXPECT_NEAR(row[i], row[row.size() - 1 - i], 2) << i;  // symmetric
    if (i > 0) {
      EXPECT_LE(row[i], row[i - 1] + 1) << i;  // darker towards the middle
    }
  }
  EXPECT_LT(row[16], 10);                               // under the box
  EXPECT_GT(w.pixel(9, 24)[2], 240);                    // about the radius away: nearly nothing
  EXPECT_TRUE(near(w.pixel(4, 24), {0, 0, 255, 220}));  // beyond the blur rectangle
  // The vertical profile matches the horizontal one.
  EXPECT_NEAR(w.pixel(24, 12)[2], w.pixel(12, 24)[2], 2);
  EXPECT_TRUE(near(w.pixel(24, 47), {0, 255, 0, 255}));
}

TEST(RenderEffects, AShadowWithoutBlurVerticesDrawsNothingAndTheFrameGoesOn) {
  OffscreenWindow w(16, 16);
  blue_background(w.tree.ctx());
  ASSERT_TRUE(w.render([](UiContextData& ctx) {
    ctx.push_rect({0, 0, 16, 4}, kRed);
    RenderBuffers& b = ctx.render_buffers;
    const auto start = static_cast<uint32_t>(b.colored.size());
    for (Vec2 p : corners(0, 0, 16, 16)) b.colored.push_back({0xff000000u, p.x, p.y});
    b.shape_ranges.push_back({start, start + 4});
    RenderOp shadow = RenderOp::range(RenderOpKind::Shadow, 0, 1);
    shadow.strip = 1;
    ctx.current().push_op(std::move(shadow), b);
    // First = end draws no shapes either.
    ctx.current().push_op(RenderOp::range(RenderOpKind::Shadow, 1, 1), b);
    ctx.push_rect({0, 12, 16, 16}, kGreen);
  }));
  w.save_test_frame();
  EXPECT_TRUE(near(w.pixel(8, 2), {255, 0, 0, 255}));  // drawn before: kept
  EXPECT_TRUE(near(w.pixel(8, 8), {0, 0, 255, 220}));  // no shadow
  EXPECT_TRUE(near(w.pixel(8, 14), {0, 255, 0, 255}));
}

// Fills the clip it is given with a colour through a pass of its own, and remembers the clip.
struct FillPainter final : CustomPainter {
  FillPainter(const kgpu::Buffer& quad, const UiGpu& gpu, Rect& seen) : quad(&quad), gpu(&gpu), seen(&seen) {}
  const kgpu::Buffer* quad;
  const UiGpu* gpu;
  Rect* seen;
  void paint(PaintRecord& r) override {
    *seen = r.clip;
    const float s = r.meta->scale;
    auto px = [&](float v, uint32_t limit) { return std::min(static_cast<uint32_t>(v * s), limit); };
    const std::array<uint32_t, 2> size = r.meta->px_size;
    const uint32_t x0 = px(r.clip.left, size[0]), y0 = px(r.clip.top, size[1]);
    kgpu::RenderPass pass =
        r.encoder->begin_render_pass({.color_attachments = {{.view = *r.target, .load_op = kgpu::LoadOp::Load}}});
    pass.set_bind_group(0, gpu->ui_meta_bind_group);
    pass.set_scissor_rect(x0, y0, px(r.clip.right, size[0]) - x0, px(r.clip.bottom, size[1]) - y0);
    pass.set_pipeline(gpu->triangle_strip);
    pass.set_vertex_buffer(0, *quad);
    pass.draw(4);
    pass.end();
  }
};

TEST(RenderEffects, ACustomPainterGetsItsClipOrTheWholeViewport) {
  OffscreenWindow w(16, 16, Format::Rgba8Unorm, 2);  // 8 x 8 logical units
  blue_background(w.tree.ctx());
  const uint32_t green = kGreen.packed();
  const ColorVertex quad[4] = {{green, -100, -100}, {green, -100, 100}, {green, 100, -100}, {green, 100, 100}};
  kgpu::Buffer buffer = must(w.device.create_buffer_init(
      {.label = "painter quad", .contents = std::as_bytes(std::span(quad)), .usage = kgpu::BufferUsage::Vertex}));
  Rect whole, clipped;
  ASSERT_TRUE(w.render([&](UiContextData& ctx) {
    ctx.push_rect({0, 0, 8, 8}, kRed);
    ctx.push_custom_paint(std::make_shared<FillPainter>(buffer, *ctx.gpu, whole));
    ctx.push_rect({0, 0, 8, 1}, kRed);  // drawn after the painter, over it
    auto c = ctx.push_clip({5, 5, 7, 7});
    ctx.push_custom_paint(std::make_shared<FillPainter>(buffer, *ctx.gpu, clipped));
    ctx.restore_clip(c);
    // The frame is drawn while the view root's offset is in force.
    ctx.meta.view_offset_y = 2;
  }));
  w.tree.ctx().meta.view_offset_y = 0;
  w.save_test_frame();
  EXPECT_EQ(whole, (Rect{0, 2, 8, 10}));
  EXPECT_EQ(clipped, (Rect{5, 5, 7, 7}));
  EXPECT_TRUE(near(w.pixel(8, 1), {255, 0, 0, 255}));  // recorded after the painter: over it
  EXPECT_TRUE(near(w.pixel(8, 8), {0, 255, 0, 255}));  // the painter's fill, from 2 units down
  EXPECT_TRUE(near(w.pixel(8, 2), {255, 0, 0, 255}));  // above the offset viewport the content stays
  EXPECT_TRUE(near(w.pixel(12, 12), {0, 255, 0, 255}));
}

// A painter that comes first in a frame draws over the cleared window: outside what it fills, the clear colour,
// not what the frame before left in the targets.
TEST(RenderEffects, APainterFirstInTheFrameDrawsOverTheClearColour) {
  OffscreenWindow w(16, 16);
  blue_background(w.tree.ctx());
  const uint32_t green = kGreen.packed();
  const ColorVertex quad[4] = {{green, -100, -100}, {green, -100, 100}, {green, 100, -100}, {green, 100, 100}};
  kgpu::Buffer buffer = must(w.device.create_buffer_init(
      {.label = "painter quad", .contents = std::as_bytes(std::span(quad)), .usage = kgpu::BufferUsage::Vertex}));
  ASSERT_TRUE(w.render([&](UiContextData& ctx) { ctx.push_rect({0, 0, 16, 16}, kRed); }));
  Rect seen;
  ASSERT_TRUE(w.render([&](UiContextData& ctx) {
    auto c = ctx.push_clip({0, 0, 8, 8});
    ctx.push_custom_paint(std::make_shared<FillPainter>(buffer, *ctx.gpu, seen));
    ctx.restore_clip(c);
  }));
  EXPECT_TRUE(near(w.pixel(4, 4), {0, 255, 0, 255}));
  EXPECT_TRUE(near(w.pixel(12, 12), {0, 0, 255, 220}));
  EXPECT_TRUE(near(w.pixel(12, 4), {0, 0, 255, 220}));
}

TEST(RenderEffects, NestedCompositionsBlendEachSubtreeAtItsOpacity) {
  OffscreenWindow w(32, 16);
  blue_background(w.tree.ctx());
  CompisitionLayer outer, inner;
  ASSERT_TRUE(w.render([&](UiContextData& ctx) {
    outer.place_area(false, {0, 0, 32, 16}, ctx.meta);
    inner.place_area(false, {16, 0, 32, 16}, ctx.meta);
    outer.opacity = 0.5f;
    inner.opacity = 0.5f;
    outer.render_content(ctx, false, [&] {
      ctx.push_rect({0, 0, 32, 16}, kRed);
      inner.render_content(ctx, false, [&] { ctx.push_rect({16, 0, 32, 16}, kGreen); });
      ctx.push_rect({0, 12, 4, 16}, kGreen);  // the outer subtree goes on after the inner one
    });
  }));
  w.save_test_frame();
  // Outer alone: red at one half over blue. Inner: green at one half over red, that at one half over blue.
  auto rgb_near = [](Rgba a, std::array<int, 3> e) {
    return std::abs(a[0] - e[0]) <= 3 && std::abs(a[1] - e[1]) <= 3 && std::abs(a[2] - e[2]) <= 3;
  };
  EXPECT_TRUE(rgb_near(w.pixel(4, 4), {128, 0, 128})) << ::testing::PrintToString(w.pixel(4, 4));
  EXPECT_TRUE(rgb_near(w.pixel(24, 4), {64, 64, 128})) << ::testing::PrintToString(w.pixel(24, 4));
  EXPECT_TRUE(rgb_near(w.pixel(2, 14), {0, 128, 128})) << ::testing::PrintToString(w.pixel(2, 14));
  // Both caches hold their subtree now: the next frame may draw them without recording.
  EXPECT_TRUE(outer.v->lock()->cache_valid);
  EXPECT_TRUE(inner.v->lock()->cache_valid);
}

TEST(RenderEffects, ACompositionWithoutACacheDrawsNothingAndTheFrameGoesOn) {
  OffscreenWindow w(16, 16);
  blue_background(w.tree.ctx());
  auto record = std::make_shared<CompositionRecord>();
  record->lock()->placement = {0, 0, 0, 16, 1};
  ASSERT_TRUE(w.render([&](UiContextData& ctx) {
    const VertexRange quad = push_opacity_vertexs(ctx, CompisitionLayer{}.area_quad());
    begin_composition(
        ctx, std::make_unique<CompositionEntry>(CompositionEntry{quad.start, quad.end, quad.start, quad.end, record}));
    ctx.push_rect({0, 0, 16, 16}, kRed);
    end_composition(ctx);
    ctx.push_rect({0, 0, 4, 4}, kGreen);
    end_composition(ctx);  // one too many: nothing drawn, the frame goes on
    ctx.push_rect({12, 12, 16, 16}, kGreen);
  }));
  w.save_test_frame();
  EXPECT_TRUE(near(w.pixel(8, 8), {0, 0, 255, 220}));
  EXPECT_TRUE(near(w.pixel(2, 2), {0, 255, 0, 255}));
  EXPECT_TRUE(near(w.pixel(14, 14), {0, 255, 0, 255}));
  EXPECT_FALSE(record->lock()->has_cache());
}

TEST(RenderEffects, AnAreaHangingOffTheWindowKeepsItsPlace) {
  OffscreenWindow w(16, 16);
  blue_background(w.tree.ctx());
  CompisitionLayer layer;
  ASSERT_TRUE(w.render([&](UiContextData& ctx) {
    layer.place_area(false, {-8, -4, 8, 12}, ctx.meta);
    layer.render_content(ctx, false, [&] { ctx.push_rect({0, 0, 4, 4}, kRed); });
  }));
  w.save_test_frame();
  EXPECT_TRUE(near(w.pixel(2, 2), {255, 0, 0, 255}));
  EXPECT_TRUE(near(w.pixel(6, 2), {0, 0, 255, 220}));
  EXPECT_TRUE(near(w.pixel(2, 6), {0, 0, 255, 220}));
}

TEST(RenderEffects, InPlaceRewritesReachTheScreenWithoutRecording) {
  OffscreenWindow w(16, 16);
  blue_background(w.tree.ctx());
  CaretState caret;
  caret.node = UiNode::create();
  caret.node.cell().status.store(0);
  caret.color = kGreen;
  caret.rect = {2, 0, 2, 16};
  caret.font_size = 32;  // two device pixels wide
  CompisitionLayer layer;
  auto record = [&](UiContextData& ctx) {
    layer.place_area(false, {8, 0, 16, 16}, ctx.meta);
    layer.opacity = 0.5f;
    layer.render_content(ctx, false, [&] { ctx.push_rect({8, 0, 16, 16}, kRed); });
    caret.handle = ctx.push_strip_quad(caret_colour(caret), *caret_quad(caret.rect, caret.font_size, 1));
  };
  ASSERT_TRUE(w.render(record));  // composited afresh
  ASSERT_TRUE(w.render(record));  // drawn from the cache
  EXPECT_TRUE(near(w.pixel(3, 8), {0, 255, 0, 255}));
  EXPECT_NEAR(w.pixel(12, 8)[0], 128, 3);
  {
    auto v = w.tree.view->lock.lock();
    UiContextData& ctx = w.tree.ctx();
    caret_blink_tick(caret, caret.next_blink_us, ctx);  // the caret hides
    layer.opacity = 1;
    layer.refresh(caret.node, ctx);
  }
  ASSERT_TRUE(w.redraw());
  w.save_test_frame();
  EXPECT_TRUE(near(w.pixel(3, 8), {0, 0, 255, 220}));
  EXPECT_NEAR(w.pixel(12, 8)[0], 255, 2);
}

}  // namespace
}  // namespace kgui::render_frame_to_gpu_test
