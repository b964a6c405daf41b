#include "games/knockrow/testing/game_screens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "games/knockrow/cache_data/thumbnail_cache.h"
#include "games/knockrow/testing/render_fixture.h"
#include "kdb/db.h"
#include "kdb/testing/test_db.h"

namespace knockrow::testing {

const kgui::UiTheme& theme() {
  static const kgui::UiTheme t = kgui::UiTheme::of(kgui::ThemeType::Light);
  return t;
}
kgui::Color primary() { return theme().pri_color; }
kgui::Color error() { return theme().error_color; }
kgui::Color plain_button() { return kgui::Color::lerp(theme().last_bg, theme().base_color.fg, 0.1f); }

std::optional<Box> lone_new_scene_tile(const Image& page, int side) {
  const int mid = int(page.width) / 2, h = int(page.height);
  const uint32_t background = rgb(page, mid, h - 2);
  int y = h - 2;
  while (y > 0 && rgb(page, mid, y) == background) --y;
  if (y <= side) return std::nullopt;
  return Box{mid - side / 2, y + 1 - side, mid - side / 2 + side, y + 1};
}

std::vector<SceneTile> scene_tiles(const Image& image, int grid_top) {
  std::vector<Box> plays = blobs(image, primary());
  std::vector<SceneTile> tiles;
  for (const Box& d : blobs(image, error())) {
    if (d.top < grid_top) continue;
    for (const Box& p : plays) {
      if (p.right <= d.left && d.left - p.right < 120 && std::abs(p.cy() - d.cy()) <= 3) tiles.push_back({p, d});
    }
  }
  return tiles;
}

bool delete_with_confirmation(Session& s, const SceneTile& tile, const Image& shown) {
  const std::vector<Box> before = blobs(shown, error());
  if (!s.click(tile.remove.cx(), tile.remove.cy())) return false;
  Box confirm;
  auto [asked, question] = s.settled([&](const Image& p) {
    for (const Box& b : blobs(p, error())) {
      if (std::none_of(before.begin(), before.end(), [&](const Box& o) { return o.contains(b.cx(), b.cy()); })) {
        confirm = b;
        return true;
      }
    }
    return false;
  });
  EXPECT_TRUE(asked) << "no delete confirmation" << saved("delete.png", question);
  return asked && s.click(confirm.cx(), confirm.cy());
}

// How the grid draws a stored thumbnail: the image widget draws it one texel to a window pixel (it was rendered
// at the window's scale), but the tile's edges fall between pixels (a layout unit is 1.1 pixels), so the GPU's
// linear filter blends each pixel from two texels across and two down. The probe draws the picture the same way
// at the placement near `tile` that differs least from the screen (whole pixels within 4, then sixteenths and
// 128ths of a pixel around the best) and answers the share of sampled pixels that the screen shows within 3
// levels per channel. The samples are the picture's details (texels more than 8 levels from a texel two away:
// the items, their shadows and edges; a scene's ground is nearly flat and would match any green picture at any
// place), outside the middle, where the tile's name and buttons stand over the picture. A picture with fewer
// than 20 such texels gives 0: nothing there could tell it from another.
struct Sample {
  int x, y;                                      // texel
  std::array<float, 3> left_up, up, left, here;  // the texel's colour and its neighbours' to the left and up
};

// The share at which the screen shows the stored picture (kSameThumbnail). Measured on the end-to-end test's
// grid (924 samples): the right picture 1.0; compared without the filter's blend 0.57; placed 9 pixels off 0.21;
// at the earlier probe's place (a tile taken as 220 pixels) 0.25; on the new-scene tile 0.

double thumbnail_match(const Image& screen, const Image& thumb, Box tile) {
  if (thumb.width < 40 || thumb.height < 40) return 0;
  auto colour = [&](uint32_t x, uint32_t y) {
    const auto p = thumb.at(x, y);
    return std::array<float, 3>{float(p[0]), float(p[1]), float(p[2])};
  };
  auto detail = [&](uint32_t x, uint32_t y) {
    const auto c = thumb.at(x, y);
    const std::pair<uint32_t, uint32_t> others[] = {{x - 2, y}, {x + 2, y}, {x, y - 2}, {x, y + 2}};
    for (const auto& [ox, oy] : others) {
      const auto o = thumb.at(ox, oy);
      for (int k = 0; k < 3; ++k)
        if (std::abs(c[k] - o[k]) > 8) return true;
    }
    return false;
  };
  std::vector<Sample> samples;
  const uint32_t w = thumb.width, h = thumb.height;
  for (uint32_t y = 3; y + 3 < h; ++y) {
    for (uint32_t x = 3; x + 3 < w; ++x) {
      if (x > w / 5 && x < w * 4 / 5 && y > h * 7 / 20 && y < h * 2 / 3) continue;  // the name and the buttons
      if (detail(x, y))
        samples.push_back({int(x), int(y), colour(x - 1, y - 1), colour(x, y - 1), colour(x - 1, y), colour(x, y)});
    }
  }
  if (samples.size() < 20) return 0;
  // With the picture's left edge at x0 = i + f (i whole, 0 <= f < 1), the pixel i + x samples texel coordinate
  // x - f: texel x weighted 1 - f, texel x - 1 weighted f; the same down.
  auto compare = [&](double x0, double y0, int& within) {
    const int i = int(std::floor(x0)), j = int(std::floor(y0));
    const float f = float(x0 - i), g = float(y0 - j);
    double difference = 0;
    within = 0;
    for (const Sample& t : samples) {
      const int sx = i + t.x, sy = j + t.y;
      if (sx < 0 || sy < 0 || sx >= int(screen.width) || sy >= int(screen.height)) {
        difference += 3 * 255;
        continue;
      }
      const auto shown = screen.at(uint32_t(sx), uint32_t(sy));
      int worst = 0;
      for (int c = 0; c < 3; ++c) {
        const float top = t.up[c] * (1 - f) + t.left_up[c] * f, low = t.here[c] * (1 - f) + t.left[c] * f;
        const int d = std::abs(int(std::lround(low * (1 - g) + top * g)) - shown[c]);
        difference += d;
        worst = std::max(worst, d);
      }
      within += worst <= 3;
    }
    return difference;
  };
  double best_x = tile.left, best_y = tile.top, least = std::numeric_limits<double>::max();
  int within = 0;
  auto search = [&](double from_x, double from_y, double reach, double step) {
    const double cx = from_x, cy = from_y;
    for (double dy = -reach; dy <= reach + 1e-9; dy += step)
      for (double dx = -reach; dx <= reach + 1e-9; dx += step) {
        int n = 0;
        const double d = compare(cx + dx, cy + dy, n);
        if (d < least) least = d, best_x = cx + dx, best_y = cy + dy, within = n;
      }
  };
  search(tile.left, tile.top, 4, 1);
  search(best_x, best_y, 1, 1.0 / 16);
  search(best_x, best_y, 1.0 / 16, 1.0 / 128);
  return double(within) / double(samples.size());
}

SceneRows stored_scenes(const std::filesystem::path& prefs) {
  auto db = kdb::testing::run(kdb::DB::load(kdb::testing::quiet_options(), prefs));
  EXPECT_TRUE(db) << (db ? "" : db.error().message());
  if (!db) return {};
  auto data = kdb::testing::run(AppData::open_in(*db));
  EXPECT_TRUE(data);
  if (!data) return {};
  auto rows = kdb::testing::run(data->all_scenes());
  EXPECT_TRUE(rows);
  return rows ? *rows : SceneRows{};
}

Image stored_thumbnail(const std::filesystem::path& cache_db, const SceneLayout& scene) {
  ThumbnailCacheCell cell{[cache_db]() -> GameResult<std::filesystem::path> { return cache_db; },
                          kdb::posix_file_system()};
  auto cache = kdb::testing::run(cell.open());
  if (!cache || !*cache) return {};
  auto stored = kdb::testing::run((*cache)->get(kdb::ThumbnailId{scene.id, 0}));
  if (!stored || !*stored) return {};
  return decode_png((*stored)->data);
}

void expect_clean_log(const std::string& output) {
  EXPECT_EQ(output.find("ERROR [knockrow"), std::string::npos) << output;
  EXPECT_EQ(output.find("Localization translate error"), std::string::npos) << output;
  EXPECT_EQ(output.find("VUID"), std::string::npos) << output;
}

}  // namespace knockrow::testing
