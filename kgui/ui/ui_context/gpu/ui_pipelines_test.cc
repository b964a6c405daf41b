/*
 * Draws small scenes on a real GPU with the pipelines create_ui_pipelines builds and compares the
 * pixels read back with values worked out by hand. The base fixture makes a 16 x 16 context at
 * scale 1, so a logical coordinate is also a pixel position. A test builds vertices and perhaps a
 * texture group, hands them to draw, and samples the image that comes back. The derived fixtures
 * add gradient uniforms, a second pass for the frame copy, or a resize with its generation
 * counter. A few tests at the start check only scale and viewport arithmetic and need no GPU.
 */
#include "kgui/ui/ui_context/gpu/ui_pipelines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "kgpu/testing/gpu_fixture.h"
#include "kgui/ui/ui_context/gpu/resize_window_context.h"
#include "kgui/ui/ui_context/gpu/ui_gpu_layouts.h"
#include "kgui/ui/ui_context/render_operations.h"
#include "kgui/ui/ui_context/ui_context_data.h"

namespace kgui {
namespace {

using kgpu::testing::Image;
using kgpu::testing::must;
using kgpu::testing::near;
using kgpu::testing::Rgba;

// Red goes in the lowest byte and alpha in the highest: {255, 0, 0, 128} gives 0x800000FF. The
// cast makes the alpha shift unsigned, since an alpha of 128 or more would otherwise reach the
// sign bit of int.
uint32_t packed(Rgba c) { return c[0] | c[1] << 8 | c[2] << 16 | uint32_t(c[3]) << 24; }

// The opacity pipeline reads a float from the vertex slot that other pipelines read as a colour,
// so the bits must be carried over unconverted: 0.5f becomes 0x3F000000.
uint32_t f32_bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// A quad of logical rectangle (x0, y0)-(x1, y1) as a triangle strip, texture corners (0, 0)-(1, 1).
std::vector<TexturedVertex> textured_quad(float x0, float y0, float x1, float y1, uint32_t color, uint32_t aux = 0) {
  // The corners run top left, bottom left, top right, bottom right, so the two triangles of the
  // strip share the diagonal and fill the rectangle. Another order would leave a gap or an
  // overlap.
  return {
      {color, 0, 0, x0, y0, aux}, {color, 0, 1, x0, y1, aux}, {color, 1, 0, x1, y0, aux}, {color, 1, 1, x1, y1, aux}};
}

// A window of 16 x 16 device pixels at one device pixel per logical unit, drawn straight with its pipelines.
class UiPipelinesTest : public kgpu::testing::GpuTest {
 protected:
  void SetUp() override { make(kgpu::TextureFormat::Rgba8Unorm); }

  // The context must exist first, because create_ui_pipelines fills its meta. A window scale of
  // 0.5 gives 1.1 x 0.5 = 0.55, which is raised to 1, hence one pixel per unit. A second call
  // replaces the context and its GPU objects, so handles taken earlier belong to the old ones.
  void make(kgpu::TextureFormat surface_format) {
    ctx = std::make_unique<UiContextData>(16, 16, 1);
    ctx->gpu = std::make_unique<UiGpu>(
        must(create_ui_pipelines(device, queue, surface_format, {{0, 0}, {16, 16}}, 0.5f, ctx->meta)));
  }
  UiGpu& gpu() { return *ctx->gpu; }
  UiContextMeta& meta() { return ctx->meta; }

  template <class V>
  kgpu::Buffer vertices(const std::vector<V>& v) {
    return must(device.create_buffer_init(
        {.label = "probe vertices", .contents = std::as_bytes(std::span(v)), .usage = kgpu::BufferUsage::Vertex}));
  }
  kgpu::Buffer storage(std::span<const std::byte> bytes) {
    return must(
        device.create_buffer_init({.label = "probe storage", .contents = bytes, .usage = kgpu::BufferUsage::Storage}));
  }

  // A texture of `layers` layers of w x h RGBA texels.
  kgpu::Texture texture(uint32_t w, uint32_t h, const std::vector<Rgba>& texels, uint32_t layers = 1) {
    kgpu::Texture t =
        must(device.create_texture({.label = "probe texture",
                                    .size = {w, h, layers},
                                    .usage = kgpu::TextureUsage::TextureBinding | kgpu::TextureUsage::CopyDst}));
    // Layers follow one another without padding: a row is 4 x w bytes and a layer h rows, so layer
    // n starts at texel n x w x h. `texels` must hold w x h x layers entries.
    must(queue.write_texture({t}, kgpu::testing::bytes_of(texels), {.bytes_per_row = 4 * w, .rows_per_image = h},
                             {w, h, layers}));
    return t;
  }
  // Both texture layouts take the view at binding 0 and the sampler at binding 1, so one helper
  // serves bitmaps and glyph arrays; the layout passed must be the one the pipeline was built
  // with.
  kgpu::BindGroup texture_group(const kgpu::BindGroupLayout& layout, const kgpu::Texture& t) {
    kgpu::Sampler nearest = must(device.create_sampler({.label = "probe sampler"}));
    return must(device.create_bind_group(
        {.label = "probe texture", .layout = layout, .entries = {{0, must(t.create_view())}, {1, nearest}}}));
  }

  struct Draw {
    kgpu::RenderPipeline pipeline;
    kgpu::Buffer vertices;
    uint32_t count = 4;
    kgpu::BindGroup group1;
    std::vector<uint32_t> offsets;
    // Must agree with the pipeline: a pipeline built for four samples cannot draw into the
    // single-sampled render texture, nor the other way round.
    bool msaa = true;
    kgpu::Color clear{1, 1, 1, 1};
  };
  // Draws into the multisampled target resolved into the render texture (or straight into it) and reads it.
  Image draw(const Draw& d) {
    const SizeTargets& t = gpu().targets;
    kgpu::CommandEncoder encoder = must(device.create_command_encoder({.label = "probe"}));
    {
      // The pass lives in its own block so that it is destroyed, and thereby ended, before the
      // encoder is finished below.
      kgpu::RenderPassColorAttachment attachment{.clear_value = d.clear};
      if (d.msaa) {
        // The pass draws into the multisampled texture and resolves into the render texture, so
        // both branches leave their result where the read at the end looks for it.
        attachment.view = must(t.msaa_texture.create_view());
        attachment.resolve_target = must(t.render_texture.create_view());
      } else {
        attachment.view = must(t.render_texture.create_view());
      }
      kgpu::RenderPass pass = encoder.begin_render_pass({.label = "probe", .color_attachments = {attachment}});
      pass.set_pipeline(d.pipeline);
      pass.set_bind_group(0, gpu().ui_meta_bind_group);
      // The plain colour pipelines use group 0 alone, so their draws leave group1 empty. Offsets
      // are filled only by the gradient draws, whose uniforms are bound with a dynamic offset.
      if (d.group1) pass.set_bind_group(1, d.group1, d.offsets);
      pass.set_vertex_buffer(0, d.vertices);
      pass.draw(d.count);
    }
    must(queue.submit(must(encoder.finish())));
    return kgpu::testing::read_texture(device, t.render_texture);
  }

  std::unique_ptr<UiContextData> ctx;
};

// The cases cover both clamps and the floor: 0.05 is raised to 0.1 and gives 0.11, floored to 1;
// 12 is cut to 10 and gives 11; 0.5 lies within the clamp but its 0.55 is floored too.
TEST(UiScale, ClampsWindowScaleAndFloorsAtOne) {
  struct Case {
    float window_scale, scale;
  } cases[] = {{0.05f, 1.0f}, {12, 11.0f}, {0.5f, 1.0f}, {2, 2.2f}, {1, 1.1f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(ui_scale_for(c.window_scale), c.scale) << c.window_scale;
}

// The first two floats turn logical units into clip space, which is 2 wide; the next two turn them
// into texture space, which is 1 wide. At scale 2 a window of 800 pixels is 400 units wide: 400 x
// 0.005 = 2 and 400 x 0.0025 = 1.
TEST(UiMetaBytes, MapLogicalUnitsToClipAndTextureSpace) {
  const UiMeta m = ui_meta_for(2, 800, 400);
  float bytes[4];
  std::memcpy(bytes, &m, 16);
  EXPECT_FLOAT_EQ(bytes[0], 2 * 2.0f / 800);
  EXPECT_FLOAT_EQ(bytes[1], 2 * 2.0f / 400);
  EXPECT_FLOAT_EQ(bytes[2], 2.0f / 800);
  EXPECT_FLOAT_EQ(bytes[3], 2.0f / 400);
}

TEST(UiViewportMeta, LogicalSizeIsFlooredAndScaleChangesKeepTheFloor) {
  UiContextMeta meta;
  // Zoom 1 makes the scale exactly the window scale, so 801 / 2 = 400.5 and 601 / 2 = 300.5 must
  // both lose their half unit.
  meta.zoom = 1;
  meta.window_scale = 2;
  meta.set_viewport({3, 4}, {801, 601});
  EXPECT_EQ(meta.scale, 2);
  EXPECT_EQ(meta.viewport_width, 400);
  EXPECT_EQ(meta.viewport_height, 300);
  EXPECT_EQ(meta.content_size, (std::array<float, 2>{400, 300}));
  EXPECT_TRUE(meta.resized);
  EXPECT_EQ(meta.changes, kChangedSize);

  struct Case {
    float from, to, scale;
    bool changed;
  } cases[] = {{2, 1, 1.1f, true}, {2, 0.5f, 1.0f, true}, {2, 2, 2.2f, false}, {2, 40, 11.0f, true}};
  // These cases keep the default zoom of 1.1. The last one asks for 40, which the clamp cuts to
  // 10, so the scale is 11 and the width 110 / 11 = 10 units.
  for (const Case& c : cases) {
    UiContextMeta m;
    m.set_viewport({0, 0}, {110, 55});
    m.set_window_scale(c.from);
    // Clears what the setup calls raised, so the checks below see only the effect of the second
    // scale change. Setting the same scale again must leave both fields clear.
    m.changes = 0;
    m.resized = false;
    EXPECT_EQ(m.set_window_scale(c.to), c.changed) << c.from << " -> " << c.to;
    EXPECT_FLOAT_EQ(m.scale, c.scale) << c.from << " -> " << c.to;
    EXPECT_EQ(m.viewport_width, std::floor(110 / c.scale));
    EXPECT_EQ(m.resized, c.changed);
    EXPECT_EQ(m.changes, c.changed ? kChangedScale : 0);
  }
}

// Creation fills the viewport without counting as a resize, so `resized` stays false. The
// capacities are those of buffers made up front, before anything has been drawn.
TEST_F(UiPipelinesTest, CreationFillsTheViewportAndTheTargets) {
  EXPECT_EQ(meta().scale, 1.0f);
  EXPECT_EQ(meta().px_size, (std::array<uint32_t, 2>{16, 16}));
  EXPECT_EQ(meta().viewport_width, 16);
  EXPECT_EQ(meta().sample_count, 4u);
  EXPECT_FALSE(meta().resized);
  EXPECT_EQ(gpu().targets.msaa_texture.sample_count(), 4u);
  EXPECT_EQ(gpu().targets.render_texture.size(), (kgpu::Extent3d{16, 16, 1}));
  EXPECT_EQ(gpu().vertices.capacity, 12288u);
  EXPECT_EQ(gpu().targets.gradient_uniform_list.capacity, 8192u);
}

TEST_F(UiPipelinesTest, ColouredGeometryBlendsOverTheClearColour) {
  // Half-transparent red over white; y grows downwards, so the top half is drawn.
  const uint32_t red = packed({255, 0, 0, 128});
  const std::vector<ColorVertex> strip = {{red, 0, 0}, {red, 0, 8}, {red, 16, 0}, {red, 16, 8}};
  // The same rectangle as the strip, written as two separate triangles that share the diagonal, so
  // both topologies must give the same picture.
  const std::vector<ColorVertex> list = {{red, 0, 0},  {red, 0, 8}, {red, 16, 0},
                                         {red, 16, 0}, {red, 0, 8}, {red, 16, 8}};
  struct Case {
    const char* name;
    kgpu::RenderPipeline pipeline;
    bool is_list, msaa;
  } cases[] = {{"list", gpu().triangle_list, true, true},
               {"strip", gpu().triangle_strip, false, true},
               {"list no msaa", gpu().triangle_list_no_msaa, true, false},
               {"strip no msaa", gpu().triangle_strip_no_msaa, false, false}};
  for (const Case& c : cases) {
    // An alpha of 128 / 255 is about 0.502, so green and blue keep 255 x 0.498 = 127 of the white,
    // while red stays at 255. Row 12 lies below the rectangle, which ends at 8, and must keep the
    // clear colour.
    Image image = draw({.pipeline = c.pipeline,
                        .vertices = vertices(c.is_list ? list : strip),
                        .count = c.is_list ? 6u : 4u,
                        .msaa = c.msaa});
    EXPECT_TRUE(near(image.at(5, 3), {255, 127, 127, 255})) << c.name;
    EXPECT_TRUE(near(image.at(5, 12), {255, 255, 255, 255})) << c.name;
  }
}

TEST_F(UiPipelinesTest, MultisampledEdgesResolveToPartialCoverage) {
  // A triangle whose diagonal cuts through the pixels it crosses.
  const uint32_t black = packed({0, 0, 0, 255});
  Image image = draw({.pipeline = gpu().triangle_list,
                      .vertices = vertices(std::vector<ColorVertex>{{black, 0, 0}, {black, 0, 16}, {black, 16, 0}}),
                      .count = 3});
  EXPECT_TRUE(near(image.at(2, 2), {0, 0, 0, 255}));
  EXPECT_TRUE(near(image.at(14, 14), {255, 255, 255, 255}));
  // The diagonal is the line x + y = 16, and the centre of this pixel is (7.5, 8.5), exactly on
  // it. Some samples are covered and some are not; the wide bounds below avoid relying on where
  // the device places its samples.
  const uint8_t edge = image.at(7, 8)[0];  // the diagonal passes through this pixel's centre region
  EXPECT_GT(edge, 10);
  EXPECT_LT(edge, 245);
}

TEST_F(UiPipelinesTest, BitmapsSampleTheTexture) {
  // 2 x 2 texels: red, green / blue, half-transparent white; coverage (red channel) 255, 0 / 0, 255.
  const kgpu::Texture tex = texture(2, 2, {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 0}});
  const kgpu::BindGroup group = texture_group(gpu().bitmap_texture_layout, tex);
  const uint32_t tint = packed({0, 0, 255, 255});

  // The vertex colour plays no part in a bitmap.
  Image bitmap =
      draw({.pipeline = gpu().bitmap, .vertices = vertices(textured_quad(0, 0, 16, 16, tint)), .group1 = group});
  EXPECT_TRUE(near(bitmap.at(3, 3), {255, 0, 0, 255}));
  EXPECT_TRUE(near(bitmap.at(12, 3), {0, 255, 0, 255}));
  EXPECT_TRUE(near(bitmap.at(3, 12), {0, 0, 255, 255}));
  EXPECT_TRUE(near(bitmap.at(12, 12), {255, 255, 255, 255}));  // alpha 0 over white

  // An alpha bitmap tints the vertex colour by the red channel only.
  Image alpha =
      draw({.pipeline = gpu().alpha_bitmap, .vertices = vertices(textured_quad(0, 0, 16, 16, tint)), .group1 = group});
  EXPECT_TRUE(near(alpha.at(3, 3), {0, 0, 255, 255}));
  EXPECT_TRUE(near(alpha.at(12, 3), {255, 255, 255, 255}));
  // This texel has alpha 0 but red 255, so the full tint here shows that the alpha channel is not
  // used as coverage.
  EXPECT_TRUE(near(alpha.at(12, 12), {0, 0, 255, 255}));

  // The replacing bitmap pipeline writes the texel as it is, alpha included.
  Image replaced = draw(
      {.pipeline = gpu().bitmap_replace, .vertices = vertices(textured_quad(0, 0, 16, 16, tint)), .group1 = group});
  EXPECT_TRUE(near(replaced.at(12, 12), {255, 255, 255, 0}));
}

// The vertex colour slot carries the opacity 0.5, and colour and alpha are both scaled by it: 200,
// 100, 50, 255 become 100, 50, 25 and 128 after rounding. The target is cleared to transparent so
// that nothing from the background mixes in.
TEST_F(UiPipelinesTest, OpacityWritesPremultipliedColour) {
  const kgpu::Texture tex = texture(1, 1, {{200, 100, 50, 255}});
  std::vector<TexturedVertex> quad = textured_quad(0, 0, 16, 16, f32_bits(0.5f));
  Image image = draw({.pipeline = gpu().opacity,
                      .vertices = vertices(quad),
                      .group1 = texture_group(gpu().bitmap_texture_layout, tex),
                      .clear = {0, 0, 0, 0}});
  EXPECT_TRUE(near(image.at(8, 8), {100, 50, 25, 128}));
}

TEST_F(UiPipelinesTest, GlyphArraysReadTheLayerFromAux) {
  // Layer 0 is empty; layer 1 has full coverage in cyan.
  const kgpu::Texture atlas = texture(1, 1, {{0, 0, 0, 0}, {255, 255, 0, 255}}, 2);
  const kgpu::BindGroup group = texture_group(gpu().glyph_array_texture_layout, atlas);
  const uint32_t tint = packed({0, 128, 0, 255});
  // With the alpha pipeline, layer 1 gives full coverage and shows the tint, while layer 0 gives
  // none and leaves the white clear colour. The rgba pipeline shows the texel itself and ignores
  // the tint.
  struct Case {
    const char* name;
    kgpu::RenderPipeline pipeline;
    uint32_t layer;
    Rgba expected;
  } cases[] = {{"alpha layer 1", gpu().glyph_alpha_array, 1, {0, 128, 0, 255}},
               {"alpha layer 0", gpu().glyph_alpha_array, 0, {255, 255, 255, 255}},
               {"rgba layer 1", gpu().glyph_rgba_array, 1, {255, 255, 0, 255}}};
  for (const Case& c : cases) {
    Image image = draw(
        {.pipeline = c.pipeline, .vertices = vertices(textured_quad(0, 0, 16, 16, tint, c.layer)), .group1 = group});
    EXPECT_TRUE(near(image.at(8, 8), c.expected)) << c.name;
  }
}

// Black to white over t, so a pixel's red channel shows t.
class GradientTest : public UiPipelinesTest {
 protected:
  // Draws a full-window gradient with `u` as the uniforms of gradient index 3 (index 0 holds a different one).
  Image gradient(const GradientUniform& u, std::vector<GradientStop> stops) {
    // The bind offset counts in strides while the list is laid out in whole structs, so both sizes
    // must match for slot 3 to be found at the offset of index 3.
    static_assert(sizeof(GradientUniform) == kGradientUniformStride);
    std::vector<GradientUniform> list(4);
    // A decoy: if the dynamic offset were ignored, the draw would read this one-stop gradient
    // instead of `u` and the colours would be wrong.
    list[0] = GradientUniform{.gradient_type = 0, .stop_count = 1};
    list[gradient_dynamic_offset(3) / kGradientUniformStride] = u;
    // The insertion moves the caller's stops up by one, so they begin at index 1, the value held
    // by the vertices of the quad below.
    stops.insert(stops.begin(), GradientStop{0, 1, 0, 1, 1});  // stop 0: magenta, not used by index 3
    const kgpu::Buffer uniforms = storage(std::as_bytes(std::span(list)));
    const kgpu::Buffer stop_buffer = storage(std::as_bytes(std::span(stops)));
    const kgpu::BindGroup group =
        must(create_gradient_bind_group(device, gpu().targets.gradient_layout, uniforms, stop_buffer));
    const std::vector<GradientVertex> quad = {{0, 0, 1}, {0, 16, 1}, {16, 0, 1}, {16, 16, 1}};
    return draw({.pipeline = gpu().targets.gradient_pipeline,
                 .vertices = vertices(quad),
                 .group1 = group,
                 .offsets = {gradient_dynamic_offset(3)}});
  }
  // The angle is in degrees; the centre is the middle of the 16 x 16 window.
  static GradientUniform conic(float angle) {
    return {.gradient_type = 2, .stop_count = 2, .conic_center = {8, 8}, .conic_angle = angle};
  }
  const std::vector<GradientStop> black_to_white = {{0, 0, 0, 0, 1}, {1, 1, 1, 1, 1}};
};

TEST_F(GradientTest, DynamicOffsetOfIndexThree) { EXPECT_EQ(gradient_dynamic_offset(3), 768u); }

TEST_F(GradientTest, DegenerateGradientsPaintOneColour) {
  // One stop paints its colour everywhere.
  Image one = gradient({.gradient_type = 0, .stop_count = 1, .linear_end = {16, 0}}, {{0.7f, 0, 1, 0, 1}});
  EXPECT_TRUE(near(one.at(1, 1), {0, 255, 0, 255}));
  EXPECT_TRUE(near(one.at(14, 14), {0, 255, 0, 255}));
  // A linear gradient whose end equals its start paints the colour at t = 0.
  Image same = gradient({.gradient_type = 0, .stop_count = 2, .linear_start = {4, 4}, .linear_end = {4, 4}},
                        {{0, 1, 0, 0, 1}, {1, 0, 0, 1, 1}});
  EXPECT_TRUE(near(same.at(14, 14), {255, 0, 0, 255}));
}

TEST_F(GradientTest, LinearAndRadialFollowTheirAxes) {
  Image linear =
      gradient({.gradient_type = 0, .stop_count = 2, .linear_start = {0, 0}, .linear_end = {16, 0}}, black_to_white);
  // Pixels are sampled at their centres: column 3 lies at 3.5 of 16, a red value of about 56. The
  // row plays no part, since the axis is horizontal.
  EXPECT_NEAR(linear.at(3, 9)[0], 3.5 / 16 * 255, 2);
  EXPECT_NEAR(linear.at(12, 2)[0], 12.5 / 16 * 255, 2);
  Image radial =
      gradient({.gradient_type = 1, .stop_count = 2, .radial_center = {8, 8}, .radial_radius = 8}, black_to_white);
  // Even the middle pixel is not at distance 0: its centre is half a unit off on both axes, which
  // gives 0.707 / 8 x 255, about 23. The corner pixel lies 10.6 units out, past the radius of 8.
  EXPECT_NEAR(radial.at(8, 8)[0], std::sqrt(0.5) / 8 * 255, 2);
  EXPECT_NEAR(radial.at(15, 8)[0], std::hypot(7.5, 0.5) / 8 * 255, 2);
  EXPECT_TRUE(near(radial.at(0, 0), {255, 255, 255, 255}));  // beyond the radius: the last stop
}

TEST_F(GradientTest, ConicUsesTheRemainderWithTheDividendsSign) {
  // The pixel centres are half a unit off the axes: t = (n / 2pi + 1) / 2 with n the wrapped angle.
  auto expected = [](float px, float py, float angle) {
    const double pi = 3.141592653589793;
    // Adding pi before the remainder and taking it off after it wraps the angle around pi. For
    // pixel (0, 7) at 90 degrees the dividend is -3.075 - 1.571 + 3.142 = -1.504; fmod leaves it
    // negative, n becomes -4.646 and t about 0.13.
    const double a = std::atan2(py + 0.5 - 8, px + 0.5 - 8) - angle * pi / 180 + pi;
    const double n = std::fmod(a, 2 * pi) - pi;  // fmod keeps the dividend's sign
    return (n / (2 * pi) + 1) / 2 * 255;
  };
  Image zero = gradient(conic(0), black_to_white);
  // Without rotation n stays between -pi and pi, so t runs only from 0.25 to 0.75. The tolerance
  // of 3 covers the half unit by which the pixel centres miss the axes.
  EXPECT_NEAR(zero.at(15, 8)[0], 0.5 * 255, 3);    // along +x
  EXPECT_NEAR(zero.at(0, 7)[0], 0.25 * 255, 3);    // along -x, from above
  EXPECT_NEAR(zero.at(8, 15)[0], 0.625 * 255, 3);  // along +y (down)
  // At 90 degrees a direction just above -x wraps below -pi: a flooring modulo would give about 0.63.
  Image turned = gradient(conic(90), black_to_white);
  EXPECT_NEAR(turned.at(0, 7)[0], expected(0, 7, 90), 2);
  EXPECT_LT(turned.at(0, 7)[0], 0.2 * 255);
}

class FrameCopyTest : public UiPipelinesTest {
 protected:
  // Copies the render texture, filled with `stored`, into a target of the surface format with `pipeline`.
  Image copy(kgpu::TextureFormat surface_format, bool srgb_shader, Rgba stored) {
    // The pipelines depend on the surface format, so the context is rebuilt before the source
    // texture is taken; a handle taken earlier would belong to the previous context.
    make(surface_format);
    const kgpu::Texture source = gpu().targets.render_texture;
    // Fills the whole window with the stored colour. The test colours have alpha 255, so blending
    // leaves them as given.
    draw({.pipeline = gpu().triangle_strip_no_msaa,
          .vertices = vertices(std::vector<ColorVertex>{
              {packed(stored), 0, 0}, {packed(stored), 0, 16}, {packed(stored), 16, 0}, {packed(stored), 16, 16}}),
          .msaa = false});
    const kgpu::Texture target = kgpu::testing::make_target(device, 16, 16, surface_format);
    kgpu::Sampler sampler = must(device.create_sampler({.label = "frame copy"}));
    kgpu::BindGroup group =
        must(device.create_bind_group({.label = "frame copy",
                                       .layout = gpu().frame_cp_layout,
                                       .entries = {{0, must(source.create_view())}, {1, sampler}}}));
    kgpu::CommandEncoder encoder = must(device.create_command_encoder({.label = "frame copy"}));
    {
      kgpu::RenderPass pass = encoder.begin_render_pass(
          {.label = "frame copy", .color_attachments = {{.view = must(target.create_view())}}});
      pass.set_pipeline(srgb_shader ? gpu().frame_copy_srgb : gpu().frame_copy);
      // The frame copy takes its texture in group 0, where the other pipelines have UiMeta; its
      // vertices already span the whole target and need no logical scale.
      pass.set_bind_group(0, group);
      pass.set_vertex_buffer(0, gpu().view_vertices);
      pass.draw(4);
    }
    must(queue.submit(must(encoder.finish())));
    return kgpu::testing::read_texture(device, target);
  }
};

TEST_F(FrameCopyTest, CopiesKeepTheStoredValues) {
  // Bgra8Unorm: the channels land swapped in memory, the values unchanged.
  Image bgra = copy(kgpu::TextureFormat::Bgra8Unorm, false, {10, 128, 240, 255});
  EXPECT_TRUE(near(bgra.at(4, 11), {240, 128, 10, 255}));
  // The sRGB shader decodes 0.5 to about 0.214 ...
  Image decoded = copy(kgpu::TextureFormat::Rgba8Unorm, true, {128, 128, 128, 255});
  // 128 / 255 is 0.502, and the sRGB curve gives ((0.502 + 0.055) / 1.055) ^ 2.4, about 0.2158 or
  // a stored value of 55. The target here is not sRGB, so the decoded value is seen directly.
  EXPECT_NEAR(decoded.at(4, 11)[0], 0.2158 * 255, 1.5);
  // ... so that an sRGB target encodes it back to what the render texture holds.
  Image srgb = copy(kgpu::TextureFormat::Rgba8UnormSrgb, true, {128, 64, 200, 255});
  EXPECT_TRUE(near(srgb.at(4, 11), {128, 64, 200, 255}));
}

class ResizeTest : public UiPipelinesTest {
 protected:
  ResizeOutcome resize(ResizeRequest request) {
    // A request that leaves its generation at 0 gets the current one and counts as up to date. The
    // counter starts at 7, so a real generation is not mistaken for this default.
    request.generation = request.generation == 0 ? generation.load() : request.generation;
    return resize_window_context(*ctx, generation, nullptr, request);
  }
  // A black square over logical (0, 0)-(8, 8).
  Image square() {
    const uint32_t black = packed({0, 0, 0, 255});
    return draw(
        {.pipeline = gpu().triangle_strip,
         .vertices = vertices(std::vector<ColorVertex>{{black, 0, 0}, {black, 0, 8}, {black, 8, 0}, {black, 8, 8}})});
  }
  std::atomic<uint32_t> generation{7};
};

// The scale stays 1, so the logical width follows the pixels to 32. The probe at (12, 4) tells the
// two states apart: it is white for a square of 8 pixels and would be black for one stretched to
// 16.
TEST_F(ResizeTest, ANewSizeRebuildsTheTargetsAndRewritesUiMeta) {
  const kgpu::Texture old_render = gpu().targets.render_texture;
  ASSERT_EQ(resize({.viewport = {{0, 0}, {32, 24}}}), ResizeOutcome::Applied);
  EXPECT_EQ(gpu().targets.render_texture.size(), (kgpu::Extent3d{32, 24, 1}));
  EXPECT_EQ(gpu().targets.msaa_texture.size(), (kgpu::Extent3d{32, 24, 1}));
  EXPECT_FALSE(gpu().targets.render_texture == old_render);
  EXPECT_TRUE(meta().resized);
  EXPECT_EQ(meta().changes, kChangedSize);
  EXPECT_EQ(meta().viewport_width, 32);
  // Eight logical units are still eight pixels: with the old UiMeta the square would span sixteen.
  Image image = square();
  EXPECT_TRUE(near(image.at(7, 7), {0, 0, 0, 255}));
  EXPECT_TRUE(near(image.at(12, 4), {255, 255, 255, 255}));
}

TEST_F(ResizeTest, TheSameSizeTouchesNothingAndAScaleChangeKeepsTheTargets) {
  const kgpu::Texture render = gpu().targets.render_texture;
  ASSERT_EQ(resize({.viewport = {{0, 0}, {16, 16}}}), ResizeOutcome::Applied);
  EXPECT_TRUE(gpu().targets.render_texture == render);
  EXPECT_FALSE(meta().resized);
  EXPECT_EQ(meta().changes, 0);

  // The pixel size stays 16 x 16, so the textures still fit and only the logical size moves: 16 /
  // 2.2 = 7.27, floored to 7. UiMeta must be rewritten all the same, which the square drawn below
  // shows.
  ASSERT_EQ(resize({.scale_changed = true, .window_scale = 2, .viewport = {{0, 0}, {16, 16}}}), ResizeOutcome::Applied);
  EXPECT_TRUE(gpu().targets.render_texture == render);
  EXPECT_FLOAT_EQ(meta().scale, 2.2f);
  EXPECT_EQ(meta().viewport_width, 7);
  EXPECT_EQ(meta().changes, kChangedScale);
  // The square is now 17.6 pixels wide: it covers the whole window.
  EXPECT_TRUE(near(square().at(15, 15), {0, 0, 0, 255}));
}

// The first request carries generation 7 while the counter is at 8, so it must stop before
// touching the meta or the targets. The second takes 8 and is applied, so a refused request does
// not block later ones.
TEST_F(ResizeTest, ASupersededRequestChangesNothing) {
  const uint32_t old_generation = generation.load();
  generation.fetch_add(1);  // a newer event arrived
  EXPECT_EQ(resize({.viewport = {{0, 0}, {32, 32}}, .generation = old_generation}), ResizeOutcome::Superseded);
  EXPECT_EQ(meta().px_size, (std::array<uint32_t, 2>{16, 16}));
  EXPECT_EQ(gpu().targets.render_texture.width(), 16u);
  EXPECT_EQ(resize({.viewport = {{0, 0}, {20, 20}}}), ResizeOutcome::Applied);
  EXPECT_EQ(gpu().targets.render_texture.width(), 20u);
}

}  // namespace
}  // namespace kgui
