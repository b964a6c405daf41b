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
#include <chrono>
#include <cmath>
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
#include "games/knockrow/testing/game_screens.h"
#include "games/knockrow/testing/render_fixture.h"
#include "games/knockrow/testing/x_screen.h"
#include "games/knockrow/testing/x_session.h"
#include "kdb/db.h"
#include "kdb/testing/temp_dir.h"
#include "kdb/testing/test_db.h"
#include "kgui/ui/theme/ui_theme.h"
#include "kgui/ui/ui_context/gpu/ui_pipelines.h"
#include "klib/testing/skip_unavailable.h"
#include "kshell/testing/private_x_display.h"

namespace knockrow::game_program_xvfb_test {

using namespace std::chrono_literals;
using kgpu::testing::Image;
using testing::GameProgram;
using testing::ScreenRect;
using namespace testing;  // the screen probes and the Session of x_session.h and game_screens.h

// What the first run saw, for the checks after it.
struct FirstRun {
  Box tile;                 // the tile of "Chain" in the grid when it was last shown
  Box new_tile;             // the new-scene tile
  Image home;               // the home page then
  int grid_top = 0;         // the top of the grid's first row
  uint32_t empty_tile = 0;  // the new-scene tile's background
  uint32_t background = 0;  // the page's
};

class GameProgramXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/share/vulkan/icd.d/lvp_icd.x86_64.json")) {
      return klib::testing::skip_unavailable("no lavapipe");
    }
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

  // The home page with only the new-scene tile, settled: the tile's box.
  Box new_scene_tile(Session& s, Image& shot) {
    auto [ok, page] = s.settled([](const Image& p) {
      return colour_count(p, {0, 0, int(p.width), int(p.height)}) > 8;
    });
    shot = page;
    EXPECT_TRUE(ok) << saved("home.png", page);
    const std::optional<Box> tile = lone_new_scene_tile(page, tile_side());
    EXPECT_TRUE(tile) << "no tile on the home page" << saved("home.png", page);
    return tile.value_or(Box{});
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
    auto [editor_shown, editor] =
        s.settled([&](const Image& p) { return near(p, save.left + 3, save.cy(), primary()); });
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
    const auto on_screen =
        std::find_if(saves.begin(), saves.end(), [&](const Box& b) { return b.contains(save.cx(), save.cy()); });
    ASSERT_NE(on_screen, saves.end()) << saved("editor.png", editor);
    const float shift =
        2.0f * ((panel.save.top + panel.save.bottom) / 2 - float(on_screen->top + on_screen->bottom) / 2);
    for (kgui::Rect* r :
         {&panel.scene_name, &panel.as_trigger, &panel.edit_modes[0], &panel.edit_modes[1], &panel.edit_modes[2]}) {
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
  kshell::testing::PrivateXDisplay x;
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

// Ctrl-C in the first moments of the window, while its set-up may still run, is an orderly quit like any other:
// status 0, and neither a post to the ended loop nor a window creation failing against it. Each start has folders of
// its own, and the window is looked for every 10 ms, so that the signal lands at the delay after the window is shown,
// not somewhere in a search's half-second poll.
TEST_F(GameProgramXvfb, CtrlCJustAfterTheWindowIsShownEndsWithoutAnError) {
  auto shown = [&] {
    for (const auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(10ms)) {
      const std::optional<std::string> ids = testing::xdotool(x.name(), "search --onlyvisible --name '^Knockrow$'");
      if (ids && !ids->empty()) return true;
    }
    return false;
  };
  for (const auto delay : {0ms, 0ms, 50ms, 100ms, 150ms, 200ms}) {
    SCOPED_TRACE(fmt::format("Ctrl-C {} ms after the window was shown", delay.count()));
    kdb::testing::TempDir own;
    GameProgram game(KNOCKROW_PROGRAM, x.name(), own);
    ASSERT_TRUE(shown()) << game.output();
    std::this_thread::sleep_for(delay);
    game.interrupt();
    EXPECT_EQ(game.exit_status(90s), std::optional<int>(0)) << game.output();
    for (const char* error : {"Unexpected closed event loop", "Failed to create app window"}) {
      EXPECT_EQ(game.output().find(error), std::string::npos) << game.output();
    }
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

    ASSERT_TRUE(delete_with_confirmation(s, tiles[0], page));
    auto [deleted, after_delete] = s.settled([&](const Image& p) {
      const std::vector<SceneTile> left = scene_tiles(p, run.grid_top);
      return left.size() == 1 && thumbnails_drawn(p, left);
    });
    ASSERT_TRUE(deleted) << "the scene stayed" << saved("after_delete.png", after_delete);
    tiles = scene_tiles(after_delete, run.grid_top);
    run.home = after_delete;
    run.tile = Box{tiles[0].cx() - tile_side() / 2, new_tile.top, tiles[0].cx() - tile_side() / 2 + tile_side(),
                   new_tile.bottom};
    const int step = int(std::lround(228 * scale));  // the new-scene tile stands left of "Chain" now
    run.new_tile = Box{run.tile.left - step, run.tile.top, run.tile.right - step, run.tile.bottom};
    progress("Spare deleted");

    // Play "Chain" and push its first tile: the play view moves (the tile falls), and settles changed.
    ASSERT_TRUE(s.click(tiles[0].play.cx(), tiles[0].play.cy()));
    auto [playing, play_view] = s.settled([&](const Image& p) {
      return changed(after_delete, p, {0, 0, s.width(), s.height()}) > s.width() * s.height() / 2;
    });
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
