// The game program end to end, as a player uses it: started with fresh data and cache folders on Mesa's
// software Vulkan driver with the validation layer, on an X display of the test's own, and driven only by
// synthetic pointer and key input through the X server (xdotool). Where it clicks comes from the layout: the
// editor's side panel as the same editor lays it out offscreen with the same pinned fonts, the home grid's
// tiles and buttons as the screen shows them (their colours are the theme's). The outcome is checked twice:
// on screenshots while it runs (new items in the 3-D view, the panel's card and Save button, a rendered
// thumbnail in the home grid, the play view moving after a push) and, after it exited, in the preferences
// database and the thumbnail cache it left.
//
// The run: a new scene gets two tiles, a trigger mark on one of them and a ball, is renamed "Chain" and saved;
// back home its thumbnail shows; a second scene "Spare" is saved and then deleted from the grid; "Chain" is
// played and pushed; the window is closed (exit 0). A second start shows "Chain" again and ends on Ctrl-C
// (exit 0). Neither run logs an ERROR record or a validation message.

#include <algorithm>
#include <array>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "games/knockrow/app/knockrow_app.h"
#include "games/knockrow/cache_data/thumbnail_cache.h"
#include "games/knockrow/data/app_data.h"
#include "games/knockrow/testing/editor_layout.h"
#include "games/knockrow/testing/game_program.h"
#include "games/knockrow/testing/render_fixture.h"
#include "games/knockrow/testing/x_screen.h"
#include "kdb/db.h"
#include "kdb/testing/temp_dir.h"
#include "kdb/testing/test_db.h"
#include "kgui/testing/private_x_display.h"
#include "kgui/ui/theme/ui_theme.h"
#include "kgui/ui/ui_context/gpu/ui_pipelines.h"

namespace knockrow::game_program_xvfb_test {

using namespace std::chrono_literals;
using kgpu::testing::Image;
using testing::GameProgram;
using testing::ScreenRect;

// A rectangle of window pixels, right and bottom exclusive.
struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
  int pixels = 0;  // of a blob: how many matched
  int cx() const { return (left + right) / 2; }
  int cy() const { return (top + bottom) / 2; }
  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

Box box_of(const kgui::Rect& r) { return Box{int(r.left), int(r.top), int(r.right + 0.5f), int(r.bottom + 0.5f)}; }

uint32_t rgb(const Image& image, int x, int y) {
  const auto p = image.at(uint32_t(x), uint32_t(y));
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

bool near(const Image& image, int x, int y, kgui::Color c, int tolerance = 4) {
  const auto p = image.at(uint32_t(x), uint32_t(y));
  return std::abs(p[0] - c.r) <= tolerance && std::abs(p[1] - c.g) <= tolerance && std::abs(p[2] - c.b) <= tolerance;
}

// How many pixels of `area` differ between two pictures of the same size.
int changed(const Image& a, const Image& b, Box area) {
  if (a.width != b.width || a.height != b.height) return area.right * area.bottom;
  area.left = std::max(area.left, 0), area.top = std::max(area.top, 0);
  area.right = std::min(area.right, int(a.width)), area.bottom = std::min(area.bottom, int(a.height));
  int n = 0;
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x) n += rgb(a, x, y) != rgb(b, x, y);
  return n;
}

size_t colour_count(const Image& image, Box area) {
  std::set<uint32_t> seen;
  for (int y = std::max(area.top, 0); y < std::min(area.bottom, int(image.height)); ++y)
    for (int x = std::max(area.left, 0); x < std::min(area.right, int(image.width)); ++x) seen.insert(rgb(image, x, y));
  return seen.size();
}

// The connected areas of pixels of colour `c` with at least `min_pixels`, top to bottom, then left to right.
std::vector<Box> blobs(const Image& image, kgui::Color c, int min_pixels = 40) {
  const int w = int(image.width), h = int(image.height);
  std::vector<uint8_t> seen(size_t(w) * h);
  std::vector<Box> out;
  for (int y0 = 0; y0 < h; ++y0) {
    for (int x0 = 0; x0 < w; ++x0) {
      if (seen[size_t(y0) * w + x0] || !near(image, x0, y0, c)) continue;
      Box b{x0, y0, x0 + 1, y0 + 1, 0};
      std::vector<std::pair<int, int>> todo{{x0, y0}};
      seen[size_t(y0) * w + x0] = 1;
      while (!todo.empty()) {
        const auto [x, y] = todo.back();
        todo.pop_back();
        ++b.pixels;
        b.left = std::min(b.left, x), b.top = std::min(b.top, y);
        b.right = std::max(b.right, x + 1), b.bottom = std::max(b.bottom, y + 1);
        const std::pair<int, int> next[] = {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}};
        for (const auto& [nx, ny] : next) {
          if (nx < 0 || ny < 0 || nx >= w || ny >= h || seen[size_t(ny) * w + nx] || !near(image, nx, ny, c)) continue;
          seen[size_t(ny) * w + nx] = 1;
          todo.emplace_back(nx, ny);
        }
      }
      if (b.pixels >= min_pixels) out.push_back(b);
    }
  }
  return out;
}

// Writes a picture into the test's temporary folder, for a failure's message.
std::string saved(const char* name, const Image& image) {
  const std::string path = ::testing::TempDir() + name;
  return testing::write_png(path, image) ? fmt::format(" (screenshot {})", path) : " (no screenshot)";
}

// An ERROR record of the game's own modules (their targets start with "knockrow"), a localisation error or a
// validation message.
void expect_clean_log(const std::string& output) {
  EXPECT_EQ(output.find("ERROR [knockrow"), std::string::npos) << output;
  EXPECT_EQ(output.find("Localization translate error"), std::string::npos) << output;
  EXPECT_EQ(output.find("VUID"), std::string::npos) << output;
}

void progress(const char* step) {
  static const auto start = std::chrono::steady_clock::now();
  std::fprintf(stderr, "[%6.1f s] %s\n",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), step);
}

// The game's window: screenshots and input in window pixels.
class Session {
 public:
  Session(std::string display, testing::XWindow window) : display_(std::move(display)), window_(window) {}

  int width() const { return window_.rect.width; }
  int height() const { return window_.rect.height; }
  uint32_t id() const { return window_.id; }
  Image grab() const { return testing::grab_screen(display_, window_.rect); }

  // Clicks, then parks the pointer in the bottom-left corner, where it hovers over nothing that reacts.
  bool click(int x, int y) { return input(fmt::format("mousemove {} {} click 1", sx(x), sy(y))); }
  // Holds the button down long enough for a long press.
  bool long_press(int x, int y) {
    return input(fmt::format("mousemove {} {} mousedown 1 sleep 1.2 mouseup 1", sx(x), sy(y)));
  }
  bool type(const std::string& text) { return testing::xdotool(display_, "type --delay 60 '" + text + "'").has_value(); }

  // Waits for a picture that `accept` takes; the last one seen either way.
  std::pair<bool, Image> wait_for(const std::function<bool(const Image&)>& accept, std::chrono::seconds patience = 90s) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    Image last = grab();
    while (!accept(last)) {
      if (std::chrono::steady_clock::now() > deadline) return {false, std::move(last)};
      std::this_thread::sleep_for(150ms);
      last = grab();
    }
    return {true, std::move(last)};
  }
  // Waits until the picture stays the same over 400 ms and `accept` takes it.
  std::pair<bool, Image> settled(const std::function<bool(const Image&)>& accept, std::chrono::seconds patience = 90s) {
    Image before;
    return wait_for(
        [&](const Image& now) {
          const bool still = now.bytes == before.bytes && !now.bytes.empty();
          if (!still) {
            before = now;
            std::this_thread::sleep_for(250ms);
          }
          return still && accept(now);
        },
        patience);
  }

 private:
  int sx(int x) const { return window_.rect.x + x; }
  int sy(int y) const { return window_.rect.y + y; }
  bool input(const std::string& gesture) {
    return testing::xdotool(display_, gesture + fmt::format(" mousemove {} {}", sx(2), sy(height() - 3))).has_value();
  }

  std::string display_;
  testing::XWindow window_;
};

const kgui::UiTheme& theme() {
  static const kgui::UiTheme t = kgui::UiTheme::of(kgui::ThemeType::Light);
  return t;
}
kgui::Color primary() { return theme().pri_color; }
kgui::Color error() { return theme().error_color; }

// The home grid as the screen shows it. Every scene tile has a play button in the Primary colour and a delete
// button in the Error colour on one line, centred in the tile; the new-scene tile stands first, a tile and the
// gap (228 units) left of the first scene tile.
struct SceneTile {
  Box play, remove;
  int cx() const { return (play.left + remove.right) / 2; }
};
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
  int x, y;  // texel
  std::array<float, 3> left_up, up, left, here;  // the texel's colour and its neighbours' to the left and up
};

// The share at which the screen shows the stored picture. Measured on this run's grid (924 samples): the right
// picture 1.0; compared without the filter's blend 0.57; placed 9 pixels off 0.21; at the earlier probe's place
// (a tile taken as 220 pixels) 0.25; on the new-scene tile 0.
constexpr double kSameThumbnail = 0.95;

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

// The thumbnail the cache holds for a scene, decoded; empty when there is none.
Image stored_thumbnail(const std::filesystem::path& cache_db, const SceneLayout& scene) {
  ThumbnailCacheCell cell{[cache_db]() -> GameResult<std::filesystem::path> { return cache_db; },
                          kdb::posix_file_system()};
  auto cache = kdb::testing::run(cell.open());
  if (!cache || !*cache) return {};
  auto stored = kdb::testing::run((*cache)->get(kdb::ThumbnailId{scene.id, 0}));
  if (!stored || !*stored) return {};
  return testing::decode_png((*stored)->data);
}

// What the first run saw, for the checks after it.
struct FirstRun {
  Box tile;          // the tile of "Chain" in the grid when it was last shown
  Box new_tile;      // the new-scene tile
  Image home;        // the home page then
  int grid_top = 0;  // the top of the grid's first row
  uint32_t empty_tile = 0;  // the new-scene tile's background
  uint32_t background = 0;  // the page's
};

class GameProgramXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/share/vulkan/icd.d/lvp_icd.x86_64.json")) GTEST_SKIP() << "no lavapipe";
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  }

  // Asks the program's window to close, as the window's close button does, and waits for the program's end.
  std::optional<int> close_and_wait(GameProgram& game, uint32_t window) {
    if (!testing::request_close(x.name(), window)) return std::nullopt;
    return game.exit_status(90s);
  }

  // A grid tile's side (220 units) in window pixels.
  int tile_side() const { return int(std::lround(220 * scale)); }

  std::filesystem::path prefs() const { return home.file("data") / app_folder_name() / "prefs.kd"; }
  std::filesystem::path cache_db() const { return home.file("cache") / app_folder_name() / "cache.db"; }

  // The home page with only the new-scene tile, settled: the tile's box. Going up the middle column from the
  // bottom, the first pixel off the page's background is the tile's lower edge.
  Box new_scene_tile(Session& s, Image& shot) {
    auto [ok, page] = s.settled([](const Image& p) { return colour_count(p, {0, 0, int(p.width), int(p.height)}) > 8; });
    shot = page;
    EXPECT_TRUE(ok) << saved("home.png", page);
    const int mid = s.width() / 2;
    const uint32_t background = rgb(page, mid, s.height() - 2);
    int y = s.height() - 2;
    while (y > 0 && rgb(page, mid, y) == background) --y;
    EXPECT_GT(y, tile_side()) << "no tile on the home page" << saved("home.png", page);
    return Box{mid - tile_side() / 2, y + 1 - tile_side(), mid - tile_side() / 2 + tile_side(), y + 1};
  }

  // From the home page with only the new-scene tile into a new scene's editor, whose panel is then checked
  // on the screen; `panel` is moved to where its controls below the header stand.
  void open_new_scene(Session& s, testing::EditorLayout& panel, Image& page, Box& new_tile) {
    new_tile = new_scene_tile(s, page);
    ASSERT_FALSE(HasFailure());
    run.grid_top = new_tile.top;
    run.empty_tile = rgb(page, new_tile.left + 10, new_tile.top + 10);
    run.background = rgb(page, new_tile.cx(), new_tile.bottom + 10);
    progress("home page");

    // A new scene: the editor shows its panel in the top-right column 300 units wide, Save in the Primary
    // colour where the layout puts it, and nothing else on Save's line in that colour.
    ASSERT_TRUE(s.click(new_tile.cx(), new_tile.cy()));
    const Box save = box_of(panel.save);
    auto [editor_shown, editor] = s.settled([&](const Image& p) { return near(p, save.left + 3, save.cy(), primary()); });
    ASSERT_TRUE(editor_shown) << "no editor with its Save button at " << save.left << ", " << save.top
                              << saved("editor.png", editor);
    EXPECT_GE(panel.card.left, float(s.width()) - 300 * panel.scale - 0.5f);
    EXPECT_LE(panel.card.right, float(s.width()) + 0.5f);
    EXPECT_LE(panel.card.top, 1.0f);
    EXPECT_TRUE(box_of(panel.card).contains(save.cx(), save.cy()));
    for (int x0 = 0; x0 < s.width(); ++x0) {
      if (x0 >= save.left - 2 && x0 < save.right + 2) continue;  // the button, its edges blended
      ASSERT_FALSE(near(editor, x0, save.cy(), primary(), 2)) << "Primary at " << x0 << saved("editor.png", editor);
    }
    // Below the header the panel's controls stand where the layout puts them, moved by the difference of the
    // header's heights (see editor_layout.h): Save is centred in the header, on the screen as in the layout.
    const std::vector<Box> saves = blobs(editor, primary());
    const auto on_screen = std::find_if(saves.begin(), saves.end(), [&](const Box& b) { return b.contains(save.cx(), save.cy()); });
    ASSERT_NE(on_screen, saves.end()) << saved("editor.png", editor);
    const float shift = 2.0f * ((panel.save.top + panel.save.bottom) / 2 - float(on_screen->top + on_screen->bottom) / 2);
    for (kgui::Rect* r : {&panel.scene_name, &panel.as_trigger, &panel.edit_modes[0], &panel.edit_modes[1], &panel.edit_modes[2]}) {
      r->top -= shift;
      r->bottom -= shift;
    }
    progress("editor shown");
  }

  // In the editor of a new scene: two tiles (a trigger mark on the first) and a ball.
  void make_chain(Session& s, const testing::EditorLayout& panel) {
    const int cx = s.width() / 2 - 150, cy = s.height() / 2;
    tile_a = {cx - 60, cy + 30};
    const std::pair<int, int> tile_b{cx + 60, cy + 30}, ball{cx, cy + 120};
    // Each placement shows in the 3-D view: around the spot the settled picture differs from the one before.
    auto place = [&](std::pair<int, int> at, const char* name) {
      const Image before = s.grab();
      ASSERT_TRUE(s.click(at.first, at.second));
      const Box around{at.first - 40, at.second - 70, at.first + 40, at.second + 20};
      auto [ok, after] = s.settled([&](const Image& p) { return changed(before, p, around) > 150; });
      ASSERT_TRUE(ok) << name << " not seen" << saved("before_place.png", before) << saved("after_place.png", after);
    };
    ASSERT_NO_FATAL_FAILURE(place(tile_a, "first tile"));
    ASSERT_NO_FATAL_FAILURE(place(tile_b, "second tile"));
    progress("two tiles placed");

    // A long press selects the first tile (drawn orange), which enables As Trigger; its box then fills with
    // the Primary colour.
    ASSERT_TRUE(s.long_press(tile_a.first, tile_a.second - 15));
    auto orange = [&](const Image& p) {
      int n = 0;
      for (int y = tile_a.second - 70; y < tile_a.second + 10; ++y)
        for (int x = tile_a.first - 30; x < tile_a.first + 30; ++x) {
          const auto c = p.at(uint32_t(x), uint32_t(y));
          n += c[0] > 150 && c[0] > c[1] + 50 && c[1] > c[2] + 50;
        }
      return n > 30;
    };
    auto [selected, sel_shot] = s.settled(orange);
    ASSERT_TRUE(selected) << "the long press selected nothing" << saved("selection.png", sel_shot);
    const Box as_trigger = box_of(panel.as_trigger);
    auto checked = [&](const Image& p) {
      int n = 0;
      for (int y = as_trigger.top; y < as_trigger.bottom; ++y)
        for (int x = as_trigger.left; x < as_trigger.right; ++x) n += near(p, x, y, primary(), 8);
      return n > 40;
    };
    ASSERT_TRUE(s.click(as_trigger.cx(), as_trigger.cy()));
    auto [marked, mark_shot] = s.settled(checked);
    ASSERT_TRUE(marked) << "As Trigger did not take at " << as_trigger.left << ", " << as_trigger.top << " - "
                        << as_trigger.right << ", " << as_trigger.bottom << saved("selected.png", sel_shot)
                        << saved("as_trigger.png", mark_shot);
    progress("first tile marked");

    // Ball mode through the switcher, then a ball.
    const Box ball_mode = box_of(panel.edit_modes[1]);
    const Image domino = s.grab();
    ASSERT_TRUE(s.click(ball_mode.cx(), ball_mode.cy()));
    auto [switched, ball_shot] = s.settled([&](const Image& p) { return changed(domino, p, ball_mode) > 50; });
    ASSERT_TRUE(switched) << "no Ball mode" << saved("ball_mode.png", ball_shot);
    ASSERT_NO_FATAL_FAILURE(place(ball, "ball"));
    progress("ball placed");
  }

  // Types `name` into the Scene Name field and presses Save; the "saved" toast confirms it.
  void rename_and_save(Session& s, const testing::EditorLayout& panel, const std::string& name) {
    const Box field = box_of(panel.scene_name), save = box_of(panel.save);
    // Typing starts once the field has the focus: its underline then turns to the Primary colour.
    ASSERT_TRUE(s.click(field.cx(), field.cy()));
    const kgui::Color underline = kgui::Color::lerp(primary(), theme().base_color.fg, 0.2f);
    auto [focused, field_shot] = s.settled([&](const Image& p) {
      int n = 0;
      for (int y = field.bottom - 4; y < field.bottom + 2; ++y)
        for (int x = field.left; x < field.right; ++x) n += near(p, x, y, underline, 12);
      return n > 40;
    });
    ASSERT_TRUE(focused) << "the Scene Name field took no focus" << saved("field.png", field_shot);
    ASSERT_TRUE(s.type(name));
    auto [typed, typed_shot] = s.settled([&](const Image& p) { return changed(field_shot, p, field) > 20; });
    ASSERT_TRUE(typed) << "nothing typed" << saved("typed.png", typed_shot);
    // The editor confirms a save with a toast; whether the scene was stored shows when leaving (unsaved
    // changes would ask first) and in the database after the run.
    const kgui::Color kToastGreen{46, 125, 50, 255};  // the toolkit's toast box
    ASSERT_TRUE(s.click(save.cx(), save.cy()));
    auto [toast, shot] = s.wait_for([&](const Image& p) { return !blobs(p, kToastGreen, 200).empty(); }, 20s);
    if (!toast) std::fprintf(stderr, "no saved toast seen for %s\n", name.c_str());
    progress("saved");
  }

  // Whether each tile's band above its name holds a rendered picture. A scene seen from above may show only its
  // ground there: it counts as drawn when most of the band is neither the page's background (a tile still
  // waiting for its picture shows the page through) nor the new-scene tile's.
  bool thumbnails_drawn(const Image& p, const std::vector<SceneTile>& tiles) const {
    for (const SceneTile& t : tiles) {
      int empty = 0, all = 0;
      for (int y = run.grid_top + 6; y < run.grid_top + 40; ++y)
        for (int x = t.cx() - 100; x < t.cx() + 100; ++x, ++all) {
          const uint32_t c = rgb(p, x, y);
          empty += c == run.empty_tile || c == run.background;
        }
      if (empty * 2 > all) return false;
    }
    return true;
  }

  // Home through the panel's Home button: the grid shows `scenes` tiles, each with its thumbnail drawn (the
  // band above the tile's name holds a rendered picture, not the empty placeholder).
  std::vector<SceneTile> go_home(Session& s, const testing::EditorLayout& panel, size_t scenes, Image& shot) {
    const Box home_button = box_of(panel.home);
    EXPECT_TRUE(s.click(home_button.cx(), home_button.cy()));
    std::vector<SceneTile> tiles;
    auto [ok, page] = s.settled([&](const Image& p) {
      tiles = scene_tiles(p, run.grid_top);
      return tiles.size() == scenes && thumbnails_drawn(p, tiles);
    });
    shot = page;
    EXPECT_TRUE(ok) << scenes << " scene tiles with thumbnails not seen" << saved("home_grid.png", page);
    return tiles;
  }

  kdb::testing::TempDir home;
  kgui::testing::PrivateXDisplay x;
  // Window pixels per layout unit: the UI scale of a window on a display of scale 1, as Xvfb's.
  const float scale = kgui::ui_scale_for(1.0f);
  GameProgram* running = nullptr;  // for failure messages
  std::pair<int, int> tile_a;
  FirstRun run;
};

// The program starts on the home page; a new scene gets two tiles, a trigger mark and a ball through the 3-D
// view and the side panel; the window's close request ends it with status 0 and nothing stored (nothing was
// saved); a second start ends on Ctrl-C with status 0.
TEST_F(GameProgramXvfb, EditsANewSceneAndEndsCleanlyOnCloseAndOnCtrlC) {
  {
    GameProgram game(KNOCKROW_PROGRAM, x.name(), home);
    running = &game;
    auto window = testing::find_window(x.name(), "^Knockrow$");
    ASSERT_TRUE(window) << game.output();
    Session s(x.name(), *window);
    testing::EditorLayout panel = testing::editor_layout(uint32_t(s.width()), uint32_t(s.height()));
    Image page;
    Box new_tile;
    ASSERT_NO_FATAL_FAILURE(open_new_scene(s, panel, page, new_tile)) << game.output();
    ASSERT_NO_FATAL_FAILURE(make_chain(s, panel)) << game.output();
    EXPECT_EQ(close_and_wait(game, s.id()), std::optional<int>(0)) << game.output();
    expect_clean_log(game.output());
  }
  EXPECT_TRUE(stored_scenes(prefs()).scenes.empty());
  {
    GameProgram game(KNOCKROW_PROGRAM, x.name(), home);
    ASSERT_TRUE(testing::find_window(x.name(), "^Knockrow$")) << game.output();
    game.interrupt();
    EXPECT_EQ(game.exit_status(90s), std::optional<int>(0)) << game.output();
    expect_clean_log(game.output());
  }
}

// The whole run of the file's comment.
TEST_F(GameProgramXvfb, MakesSavesDeletesAndPlaysScenesThatARestartFinds) {
  {
    GameProgram game(KNOCKROW_PROGRAM, x.name(), home);
    running = &game;
    auto window = testing::find_window(x.name(), "^Knockrow$");
    ASSERT_TRUE(window) << game.output();
    Session s(x.name(), *window);
    ASSERT_GT(s.width(), 700);
    ASSERT_GT(s.height(), 500);
    progress("window shown");
    // Where the panel's controls stand in a window of this size.
    testing::EditorLayout panel = testing::editor_layout(uint32_t(s.width()), uint32_t(s.height()));

    Image page;
    Box new_tile;
    ASSERT_NO_FATAL_FAILURE(open_new_scene(s, panel, page, new_tile)) << game.output();

    ASSERT_NO_FATAL_FAILURE(make_chain(s, panel));
    ASSERT_NO_FATAL_FAILURE(rename_and_save(s, panel, "Chain"));
    std::vector<SceneTile> tiles = go_home(s, panel, 1, page);
    ASSERT_EQ(tiles.size(), 1u) << game.output();
    progress("home with Chain");

    // A second scene, saved with only its name, then deleted from the grid (the most recent stands first).
    const int new_x = tiles[0].cx() - int(std::lround(228 * scale));
    ASSERT_TRUE(s.click(new_x, new_tile.cy()));
    const Box save = box_of(panel.save);
    ASSERT_TRUE(s.settled([&](const Image& p) { return near(p, save.left + 3, save.cy(), primary()); }).first)
        << "no editor for the second scene";
    ASSERT_NO_FATAL_FAILURE(rename_and_save(s, panel, "Spare"));
    tiles = go_home(s, panel, 2, page);
    ASSERT_EQ(tiles.size(), 2u) << game.output();
    progress("home with Spare and Chain");

    const std::vector<Box> before = blobs(page, error());
    ASSERT_TRUE(s.click(tiles[0].remove.cx(), tiles[0].remove.cy()));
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
    ASSERT_TRUE(asked) << "no delete confirmation" << saved("delete.png", question);
    ASSERT_TRUE(s.click(confirm.cx(), confirm.cy()));
    auto [deleted, after_delete] = s.settled([&](const Image& p) {
      const std::vector<SceneTile> left = scene_tiles(p, run.grid_top);
      return left.size() == 1 && thumbnails_drawn(p, left);
    });
    ASSERT_TRUE(deleted) << "the scene stayed" << saved("after_delete.png", after_delete);
    tiles = scene_tiles(after_delete, run.grid_top);
    run.home = after_delete;
    run.tile = Box{tiles[0].cx() - tile_side() / 2, new_tile.top, tiles[0].cx() - tile_side() / 2 + tile_side(), new_tile.bottom};
    const int step = int(std::lround(228 * scale));  // the new-scene tile stands left of "Chain" now
    run.new_tile = Box{run.tile.left - step, run.tile.top, run.tile.right - step, run.tile.bottom};
    progress("Spare deleted");

    // Play "Chain" and push its first tile: the play view moves (the tile falls), and settles changed.
    ASSERT_TRUE(s.click(tiles[0].play.cx(), tiles[0].play.cy()));
    auto [playing, play_view] = s.settled([&](const Image& p) { return changed(after_delete, p, {0, 0, s.width(), s.height()}) > s.width() * s.height() / 2; });
    ASSERT_TRUE(playing) << "no play view" << saved("play.png", play_view);
    ASSERT_TRUE(s.click(tile_a.first, tile_a.second - 15));
    const Box around{tile_a.first - 80, tile_a.second - 90, tile_a.first + 80, tile_a.second + 60};
    auto [moved, pushed] = s.settled([&](const Image& p) { return changed(play_view, p, around) > 300; });
    EXPECT_TRUE(moved) << "the push moved nothing" << saved("play.png", play_view) << saved("pushed.png", pushed);
    progress("pushed");

    EXPECT_EQ(close_and_wait(game, s.id()), std::optional<int>(0)) << game.output();
    expect_clean_log(game.output());
  }

  // What the first run left: "Chain" with the new scene's tile at the origin, its two tiles, the ball and the
  // mark on the first tile placed; "Spare" is gone. Its thumbnail is what the grid showed.
  SceneRows rows = stored_scenes(prefs());
  ASSERT_EQ(rows.scenes.size(), 1u);
  EXPECT_TRUE(rows.broken.empty());
  const SceneLayout chain = rows.scenes[0].scene;
  EXPECT_EQ(chain.name, "Chain");
  ASSERT_EQ(chain.tiles.size(), 3u);
  EXPECT_EQ(chain.tiles[0], DominoTile{});
  EXPECT_EQ(chain.balls.size(), 1u);
  EXPECT_TRUE(chain.curve_tracks.empty());
  ASSERT_EQ(chain.triggers.size(), 1u);
  EXPECT_EQ(chain.triggers[0].target, (TriggerTarget{TriggerTarget::Tile{1}}));
  const Image thumb = stored_thumbnail(cache_db(), chain);
  ASSERT_GT(thumb.width, 0u) << "no stored thumbnail";
  EXPECT_EQ(int(thumb.width), tile_side()) << "rendered at the window's scale";
  const double shown = thumbnail_match(run.home, thumb, run.tile);
  const double on_new_tile = thumbnail_match(run.home, thumb, run.new_tile);
  std::fprintf(stderr, "thumbnail match: Chain's tile %.4f, the new-scene tile %.4f\n", shown, on_new_tile);
  EXPECT_GE(shown, kSameThumbnail) << saved("home_after_delete.png", run.home);
  EXPECT_LT(on_new_tile, 0.5) << "the probe takes a tile without the picture";

  // A second start lists "Chain" with that thumbnail, and ends on Ctrl-C.
  {
    GameProgram game(KNOCKROW_PROGRAM, x.name(), home);
    auto window = testing::find_window(x.name(), "^Knockrow$");
    ASSERT_TRUE(window) << game.output();
    Session s(x.name(), *window);
    size_t listed = 0;
    double match = 0;
    auto [found, page] = s.settled([&](const Image& p) {
      listed = scene_tiles(p, run.grid_top).size();
      match = listed == 1 ? thumbnail_match(p, thumb, run.tile) : 0;
      return listed == 1 && match >= kSameThumbnail;
    });
    EXPECT_TRUE(found) << "Chain not listed again: " << listed << " scene tiles, thumbnail match " << match
                       << saved("restart.png", page);
    progress("restarted");
    game.interrupt();
    EXPECT_EQ(game.exit_status(90s), std::optional<int>(0)) << game.output();
    expect_clean_log(game.output());
  }
  rows = stored_scenes(prefs());
  ASSERT_EQ(rows.scenes.size(), 1u);
  EXPECT_EQ(rows.scenes[0].scene.name, "Chain");
}

}  // namespace knockrow::game_program_xvfb_test
