/*
 * Checks the GPU-built shadow corner against a convolution done on the CPU, and then how boxes use
 * it. The first test reads the bitmap back and compares it texel by texel with cpu_corner, which
 * repeats the same geometry and kernel in plain loops. The others cover the size of alpha bitmaps,
 * the sharing of cache entries between boxes, and the look of a shadow in a rendered window. They
 * all draw through an OffscreenWindow, whose context supplies the GPU objects.
 */
#include "kgui/ui/ui_context/gpu/shadow_corner.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kgui/testing/coverage_mask.h"
#include "kgui/testing/offscreen_window.h"
#include "kgui/ui/ui_context/box_style.h"
#include "kgui/ui/ui_context/gpu/alpha_bitmap.h"
#include "kgui/ui/ui_context/gpu/ui_pipelines.h"
#include "kgui/ui/ui_context/ui_context_data.h"
#include "kgui/ui/ui_geometry/rounded_rect.h"

namespace kgui {
namespace {

using kgpu::testing::must;
using testing::OffscreenWindow;

// The corner as the GPU should build it: the shape sampled at pixel centres, blurred across (stored in 8 bits)
// and down with the same kernel, the texture's edges repeated.
std::vector<uint8_t> cpu_corner(const ShadowKeyV4& key, uint32_t px) {
  const float r = key.radius, b = key.blur, s = key.scale, side = shadow_corner_size(key);
  std::vector<Vec2> strip;
  rounded_rect_outline({b, b, 2 * side + b, 2 * side + b}, s, strip, std::min(r, side));
  // The outline is in logical units, while the mask has one cell per device pixel.
  for (Vec2& p : strip) p = {p.x * s, p.y * s};
  testing::CoverageMask shape(static_cast<int>(px), static_cast<int>(px), 1);
  shape.fill_strip(strip);

  const auto taps = static_cast<int>(std::ceil(b * s));
  std::vector<float> w(taps);
  float sum = 0;
  // Weights for the centre and one side only, since the kernel is symmetric. Distances are in
  // logical units, as sigma is.
  for (int i = 0; i < taps; ++i) {
    const float d = static_cast<float>(i) / s;
    w[i] = std::exp(-(d * d) / (2 * key.sigma * key.sigma)) / (2.5066283f * key.sigma);
    sum += w[i];
  }
  // The centre weight counts once and the others twice. Weights 1 and 0.5 sum to 1.5, and 2 * 1.5
  // - 1 = 2 matches 1 + 2 * 0.5. Any constant factor in the weights cancels here.
  const float norm = 1 / (2 * sum - w[0]);
  const int n = static_cast<int>(px);
  auto pass = [&](const std::vector<float>& in, bool across) {
    std::vector<float> out(in.size());
    auto at = [&](int x, int y) { return in[std::clamp(y, 0, n - 1) * n + std::clamp(x, 0, n - 1)]; };
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        float v = at(x, y) * w[0];
        for (int i = 1; i < taps; ++i) {
          // Both neighbours at distance i share one weight.
          v += (across ? at(x + i, y) + at(x - i, y) : at(x, y + i) + at(x, y - i)) * w[i];
        }
        out[y * n + x] = std::round(std::clamp(v * norm, 0.0f, 1.0f) * 255) / 255;
      }
    }
    return out;
  };
  std::vector<float> v(shape.bytes.begin(), shape.bytes.end());
  for (float& f : v) f /= 255;
  // Across first and then down, as on the GPU; the rounding after each pass makes the order
  // matter.
  v = pass(pass(v, true), false);
  std::vector<uint8_t> bytes;
  for (float f : v) bytes.push_back(static_cast<uint8_t>(std::lround(f * 255)));
  return bytes;
}

// The cases give corners of 17, 13 and 49 pixels. The last is built in a 16 pixel window, so it
// would be cut off if the build used window-sized textures.
TEST(ShadowCorner, TheBuiltCornerMatchesACpuConvolution) {
  struct Case {
    ShadowKeyV4 key;
    uint32_t window;
  } cases[] = {
      {{4, 6, 1, 6 * 0.57735f + 0.5f}, 64},
      {{0, 3, 2, 3 * 0.57735f + 0.5f}, 64},    // a square corner
      {{8, 20, 1, 20 * 0.57735f + 0.5f}, 16},  // a corner larger than the window is built whole
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key.radius);
    OffscreenWindow w(c.window, c.window);
    const UiGpu& gpu = *w.tree.ctx().gpu;
    ShadowEntryV4 entry = must(build_shadow_corner(gpu, c.key));
    const uint32_t px = static_cast<uint32_t>(std::ceil(shadow_corner_size(c.key) * c.key.scale));
    ASSERT_EQ(entry.size_px, px);
    const kgpu::testing::Image built = kgpu::testing::read_texture(w.device, entry.bitmap.texture);
    ASSERT_EQ(built.width, px);
    const std::vector<uint8_t> expected = cpu_corner(c.key, px);
    int worst = 0;
    // One byte per texel on both sides, so the index runs over the same texels.
    for (size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::abs(built.bytes[i] - expected[i]));
    // Allows two steps of 255 for differences in rounding and coverage between GPU and CPU.
    EXPECT_LE(worst, 2);
    // Transparent at the outer corner, solid deep inside.
    EXPECT_LT(built.bytes[0], 8);
    EXPECT_GT(built.bytes[built.bytes.size() - 1], 240);
  }
}

// The width is the byte count divided by the height, so 6 bytes in 2 rows are 3 wide. A height of
// 0, or 3 bytes for 4 rows, leaves no full row and gives a 1 by 1 texture.
TEST(ShadowCorner, AlphaBitmapsOfNoRowsAreOneTexel) {
  OffscreenWindow w(8, 8);
  const UiGpu& gpu = *w.tree.ctx().gpu;
  const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
  struct Case {
    uint32_t height;
    size_t count;
    uint32_t width, rows;
  } cases[] = {{0, 6, 1, 1}, {4, 3, 1, 1}, {2, 6, 3, 2}, {3, 6, 2, 3}};
  for (const Case& c : cases) {
    BitmapTexture bitmap = must(create_alpha_bitmap({gpu.device, gpu.queue, gpu.bitmap_texture_layout}, c.height,
                                                    std::span(bytes).first(c.count)));
    EXPECT_EQ(bitmap.texture.width(), c.width) << c.height;
    EXPECT_EQ(bitmap.texture.height(), c.rows) << c.height;
  }
}

// The second box differs from the first only in position, which is not part of the key, so they
// share an entry. A blur of 10 is 320 in steps of 1/32, and 10.03 rounds to 321, which is a new
// key.
TEST(ShadowCorner, BoxesShareCornersByQuantisedKey) {
  OffscreenWindow w(128, 128, kgpu::TextureFormat::Rgba8Unorm, 2);
  const std::vector<Vec2> outline = {{0, 0}, {0, 50}, {60, 0}, {60, 50}};
  auto box = [&](float blur) {
    BoxStyle s;
    s.radius = {8, 8, 8, 8};
    s.shadow = {{}, Color{0, 0, 0, 255}, blur, BoxShadowKind::Shadow};
    return s;
  };
  ASSERT_TRUE(w.render([&](UiContextData& ctx) {
    ctx.render_box_style(box(10), {0, 0, 60, 50}, outline, 4);
    ctx.render_box_style(box(10), {2, 2, 62, 52}, outline, 4);
    EXPECT_EQ(ctx.shadow_cache.size(), 1u);
    ctx.render_box_style(box(10.03f), {2, 2, 62, 52}, outline, 4);  // 10.03 x 32 = 320.96 -> 321
    EXPECT_EQ(ctx.shadow_cache.size(), 2u);
  }));
  w.tree.ctx().reset_shadow_cache();
  EXPECT_EQ(w.tree.ctx().shadow_cache.size(), 0u);
}

TEST(ShadowCorner, ANineSliceShadowIsSymmetricAndDarkestUnderTheBox) {
  OffscreenWindow w(96, 64);
  UiTheme theme = UiTheme::of(ThemeType::Light);
  // On a white background the red channel alone shows how dark the black shadow is.
  theme.base_color.bg = Color{255, 255, 255, 255};
  w.tree.ctx().meta.replace_root_theme(theme);
  const std::vector<Vec2> outline = {{0, 0}, {0, 40}, {48, 0}, {48, 40}};
  BoxStyle s;
  s.radius = {4, 4, 4, 4};
  s.bg = ThemeColor::bg();
  s.shadow = {{}, Color{0, 0, 0, 255}, 8, BoxShadowKind::Shadow};
  ASSERT_TRUE(w.render([&](UiContextData& ctx) { ctx.render_box_style(s, {24, 12, 72, 52}, outline, 4); }));
  EXPECT_EQ(w.tree.ctx().shadow_cache.size(), 1u);  // drawn from the cached corner
  // The fill covers the shadow's middle; outside the box the shadow fades over the blur, alike on every side.
  EXPECT_EQ(w.pixel(48, 32)[0], 255);
  std::vector<int> left, right;
  // The box covers columns 24 to 71, so d = 1 reads columns 23 and 72, the first ones outside on
  // each side.
  for (uint32_t d = 1; d <= 10; ++d) {
    left.push_back(w.pixel(24 - d, 32)[0]);
    right.push_back(w.pixel(71 + d, 32)[0]);
  }
  for (size_t i = 0; i < left.size(); ++i) {
    EXPECT_NEAR(left[i], right[i], 2) << i;
    if (i > 0) {
      // Higher means lighter; the extra 1 tolerates a rounding step between neighbours.
      EXPECT_GE(left[i] + 1, left[i - 1]) << i;  // lighter further out
    }
  }
  EXPECT_LT(left[0], 200);
  // Index 9 is ten pixels out, past the blur of 8, where the background is nearly untouched.
  EXPECT_GT(left[9], 245);
  // Rows 11 and 52 are the first ones above and below the box.
  EXPECT_NEAR(w.pixel(48, 11)[0], w.pixel(48, 52)[0], 2);
  w.save_test_frame();
}

}  // namespace
}  // namespace kgui
