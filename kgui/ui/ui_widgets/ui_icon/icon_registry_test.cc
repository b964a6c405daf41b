/*
 * Checks the rounding, key hashing, sharing and lifetime of the icon registries. The registries
 * are process-wide, so the tests watch entries come and go by pixel size and let their handles go
 * to see an entry leave. The last test has threads insert and release the same few icons at once,
 * then checks what remains.
 */
#include "kgui/ui/ui_widgets/ui_icon/icon_registry.h"

#include <gtest/gtest.h>

#include <barrier>
#include <cmath>
#include <limits>
#include <thread>

#include "kgui/testing/offscreen_window.h"
#include "kgui/ui/ui_context/gpu/ui_pipelines.h"
#include "kgui/ui/ui_widgets/ui_icon/builtin_icons.h"
#include "kgui/ui/ui_widgets/ui_icon/svg_icon.h"

namespace kgui {
namespace {

std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// The handle found is dropped before returning, so asking does not keep an entry alive. If no one
// else holds the entry, asking also removes it.
bool raster_registered(std::string_view svg, uint32_t px) {
  return IconRasterRegistry::lookup(IconRasterKeyRef{px, bytes_of(svg)}).has_value();
}

// 16 x 1.1 is 17.6 and rounds to 18, while 0.4 rounds to 0 and becomes 8. As a float, 4294967295
// is stored as 4294967296, one past the largest result, so it tests the saturation.
TEST(IconRegistry, PixelSizeRoundsHalfAwayAndSaturates) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float size, scale;
    uint32_t px;
  } cases[] = {
      {16, 1.1f, 18}, {2.5f, 1, 3}, {1.5f, 1, 2}, {0.4f, 1, 8},           {0, 1.1f, 8},
      {-3, 1, 8},     {nan, 1, 8},  {24, nan, 8}, {1e10f, 1, UINT32_MAX}, {4294967295.0f, 1, UINT32_MAX},
      {24, 2, 48},
  };
  for (const Case& c : cases) EXPECT_EQ(icon_px_size(c.size, c.scale), c.px) << c.size << " x " << c.scale;
}

TEST(IconRegistry, BorrowedAndOwnedKeysHashAlike) {
  const std::string_view svg = check_mark_svg();
  IconRasterKey owned{24, std::vector<uint8_t>(svg.begin(), svg.end())};
  EXPECT_EQ(klib::fnv1a_hash_of(owned), klib::fnv1a_hash_of(IconRasterKeyRef{24, bytes_of(svg)}));
  // Pixel size as 4 little-endian bytes, then the length as 8, then the bytes.
  klib::Fnv1a64 h;
  // The length's two low bytes are filled in and the other six are zero, which holds for a text
  // under 65,536 bytes.
  const uint8_t head[] = {24, 0, 0, 0, uint8_t(svg.size()), uint8_t(svg.size() >> 8), 0, 0, 0, 0, 0, 0};
  h.write_raw(head, sizeof head);
  h.write_raw(svg.data(), svg.size());
  EXPECT_EQ(klib::fnv1a_hash_of(owned), h.finish());
  EXPECT_LT((IconRasterKey{24, {1, 2}}), (IconRasterKey{24, {1, 2, 0}})) << "a prefix sorts first";
  EXPECT_LT((IconRasterKey{24, {1, 0xff}}), (IconRasterKey{25, {0}}));
  // As a signed byte 0x80 would be -128 and sort before 2.
  EXPECT_LT((IconRasterKey{24, {1, 2}}), (IconRasterKey{24, {1, 0x80}})) << "bytes compare unsigned";
}

TEST(IconRegistry, EqualIconsShareOneRasterUntilTheLastUserLetsGo) {
  const std::string_view svg = check_mark_svg();
  ASSERT_FALSE(raster_registered(svg, 20));
  std::optional<IconRasterHandle> a = icon_raster(svg, 20);
  // The temporary string dies at the end of this line; the registered entry does not depend on it,
  // as its key owns a copy of the bytes.
  std::optional<IconRasterHandle> b = icon_raster(std::string(svg), 20);  // equal bytes elsewhere
  EXPECT_TRUE(*a == *b);
  // The three holders are a, b and the registry itself.
  EXPECT_EQ(a->holders(), 3);
  std::vector<uint8_t> direct;
  ASSERT_TRUE(SvgIcon::parse(svg, 20, direct));
  ASSERT_TRUE((*a)->coverage);
  EXPECT_EQ(*(*a)->coverage, direct);

  // This handle lives to the end of the test, so size 21 is still registered after size 20 has
  // gone.
  IconRasterHandle other_size = icon_raster(svg, 21);
  EXPECT_FALSE(other_size == *a);

  a.reset();
  EXPECT_TRUE(raster_registered(svg, 20)) << "b still shows it";
  b.reset();
  EXPECT_FALSE(raster_registered(svg, 20));
  EXPECT_TRUE(raster_registered(svg, 21));
}

TEST(IconRegistry, AFailedRasterIsKeptAndNotRetriedWhileHeld) {
  const std::string_view broken = "<svg width=\"24\" height=\"24\"><path d=\"M 1 1 L 2 2\"/></svg>";
  std::optional<IconRasterHandle> first = icon_raster(broken, 16);
  ASSERT_FALSE((*first)->coverage);
  EXPECT_EQ((*first)->coverage.error(), "missing field `@viewBox`");
  IconRasterHandle again = icon_raster(broken, 16);
  EXPECT_TRUE(again == *first) << "the failure was found, not parsed again";
  // The second handle alone now keeps the remembered failure registered.
  first.reset();
  EXPECT_TRUE(raster_registered(broken, 16));

  // Sizes the parser refuses fail the same way, before any allocation.
  IconRasterHandle huge = icon_raster(check_mark_svg(), kMaxSvgIconSize + 1);
  EXPECT_FALSE(huge->coverage);
}

TEST(IconRegistry, TexturesAreSharedPerWindowGpu) {
  kgui::testing::OffscreenWindow one(8, 8), two(8, 8);
  const UiGpu& gpu1 = *one.tree.ctx().gpu;
  const UiGpu& gpu2 = *two.tree.ctx().gpu;
  std::optional<IconRasterHandle> raster = icon_raster(check_mark_svg(), 18);

  std::optional<IconTextureHandle> a = icon_texture(gpu1, *raster);
  // The raster handle passed here is a temporary for the entry already held, so the texture key
  // compares equal and the first texture is found.
  std::optional<IconTextureHandle> b = icon_texture(gpu1, icon_raster(check_mark_svg(), 18));
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(*a == *b);
  EXPECT_EQ((*a)->texture.width(), 18u);
  EXPECT_EQ((*a)->texture.height(), 18u);
  std::optional<IconTextureHandle> c = icon_texture(gpu2, *raster);
  ASSERT_TRUE(c);
  EXPECT_FALSE(*c == *a) << "another window's GPU gets its own texture";

  EXPECT_FALSE(icon_texture(gpu1, icon_raster("<svg/>", 18))) << "nothing to upload for a failed raster";

  // The texture keys hold the raster: it stays registered until the last texture and user let go.
  raster.reset();
  // With the test's own handle gone, the raster is held by the keys of the two textures, one for
  // each window.
  EXPECT_TRUE(raster_registered(check_mark_svg(), 18));
  a.reset();
  b.reset();
  c.reset();
  EXPECT_FALSE(raster_registered(check_mark_svg(), 18));
}

TEST(IconRegistry, ThreadsInsertingAndReleasing) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 200;
  const std::string_view svg = check_mark_svg();
  // The barrier releases the threads together, so that their first lookups are likely to miss at
  // the same time.
  std::barrier start(kThreads);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      std::vector<IconRasterHandle> held;
      for (int i = 0; i < kRounds; ++i) {
        // Five sizes, 4 to 8, shared by six threads. Since 7 leaves 2 modulo 5, thread 0 goes
        // through 4, 6, 8, 5, 7 and repeats, and the others start elsewhere in the same cycle.
        const uint32_t px = 4 + uint32_t((i * 7 + t) % 5);
        IconRasterHandle h = icon_raster(svg, px);
        if (h->px_size != px || !h->coverage || h->coverage->size() != px * px) ++wrong;
        // Every third handle is kept, and the oldest goes once more than four are held. Entries
        // are thus released at varying moments while other threads look them up.
        if (i % 3 == 0) held.push_back(std::move(h));
        if (held.size() > 4) held.erase(held.begin());
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // Two holders letting go together may leave an entry registered with only the registry's handle; it is
  // then found again (and leaves with its next user) rather than lost.
  for (uint32_t px = 4; px < 9; ++px) {
    if (auto left = IconRasterRegistry::lookup(IconRasterKeyRef{px, bytes_of(svg)})) {
      // One holder is the registry and the other is this lookup. Letting it go at the end of the
      // block removes the entry, so the check below finds nothing.
      EXPECT_EQ(left->holders(), 2);
    }
    EXPECT_FALSE(raster_registered(svg, px)) << px;
  }
}

}  // namespace
}  // namespace kgui
