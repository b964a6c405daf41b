// The home view as a player meets it, over two runs of the real program with three stored scenes (chains of 9,
// 5 and 2 tiles, told apart on the screen by how much of their thumbnails the tiles take): the thumbnails
// rendered, the three sort orders, the hover look following the pointer along the sort bar, search by name and
// by pinyin (turned on by an earlier run's settings: the program's system language is en-US, under which the
// default follows the system and matches no pinyin), the settings dialog (whose rows must show their labels)
// with its input-method checkbox turned off, a duplicate saved from the editor, a delete with its confirmation,
// and a narrower window with fewer columns. The second run finds the window's size, the settings and the scenes
// with their thumbnails again, and ends on Ctrl-C. Another run types into the search field, with the input
// method off for it, after an editor field was left with Escape. Real X input only.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "games/knockrow/testing/editor_layout.h"
#include "games/knockrow/testing/journey.h"
#include "games/knockrow/testing/scenes.h"
#include "games/knockrow/testing/settings_screen.h"
#include "kgui/platform/window_manage/keyed_store.h"
#include "kgui/platform/window_manage/window_rect_status.h"

namespace knockrow::journey_home_test {

using namespace std::chrono_literals;
using namespace testing;

// The home page's header: the Setting button, the search box and the sort bar's three buttons (the chosen one
// in the Primary colour, the others in the Setting button's colour), found by their colours.
struct Header {
  Box setting, search;
  std::vector<Box> sorts;  // Recent, Created, Title
};

kgui::Color search_box() { return kgui::Color::lerp(theme().base_color.bg, theme().base_color.fg, 0.12f); }

std::optional<Header> header(const Image& p) {
  Header h;
  const std::vector<Box> searches = blobs(p, search_box(), 2000, 2);
  if (searches.empty()) return std::nullopt;
  h.search = searches.front();
  std::vector<Box> buttons;
  for (const Box& b : blobs(p, plain_button(), 150, 2))
    if (b.bottom <= h.search.top) h.setting = b;
  for (const Box& b : blobs(p, plain_button(), 150, 2))
    if (b.top >= h.search.bottom && b.top < h.search.bottom + 50) h.sorts.push_back(b);
  for (const Box& b : blobs(p, primary(), 150, 2))
    if (b.top >= h.search.bottom && b.top < h.search.bottom + 50) h.sorts.push_back(b);
  std::sort(h.sorts.begin(), h.sorts.end(), [](const Box& a, const Box& b) { return a.left < b.left; });
  if (h.setting.pixels == 0 || h.sorts.size() != 3) return std::nullopt;
  return h;
}

// The scene tiles in reading order, each told by the item pixels of its picture: the most is the 9-tile chain
// ('A'), then the 5-tile one ('B'), the fewest the 2-tile one ('C'). Empty when a tile has no picture yet.
std::string order_of(const Image& p, const std::vector<SceneTile>& tiles, int side) {
  std::vector<std::pair<int, size_t>> pixels;
  for (size_t i = 0; i < tiles.size(); ++i) {
    const int top = tiles[i].play.cy() - side / 2;
    pixels.emplace_back(
        items_in(p, {tiles[i].cx() - side / 2, top, tiles[i].cx() + side / 2, tiles[i].play.top - 4}).pixels, i);
    if (pixels.back().first < 30) return "";
  }
  std::sort(pixels.rbegin(), pixels.rend());
  std::string order(tiles.size(), '?');
  for (size_t rank = 0; rank < pixels.size(); ++rank) order[pixels[rank].second] = char('A' + rank);
  return order;
}

// A stored scene: a straight chain of `tiles` named `name`, made and last opened at the times given.
SceneLayout named_chain(const char* name, size_t tiles, uint64_t created, uint64_t accessed) {
  SceneLayout s = SceneLayout::create();
  s.name = name;
  s.tiles = chain_scene(tiles, 0.035f).tiles;
  s.created_at = created;
  s.accessed_at = accessed;
  return s;
}

// The app settings' keys and texts in their file, as the program stores them.
constexpr uint8_t kPinyinKey = 2, kSearchImeKey = 3;

class JourneyHome : public JourneyTest {
 protected:
  JourneyHome() : JourneyTest(KNOCKROW_PROGRAM) {}

  std::filesystem::path settings_file() const { return prefs().parent_path() / kgui::kSettingsFile; }
  // Stores an app setting as an earlier run would have left it (before start()).
  bool store_setting(uint8_t key, const std::string& value) const {
    kgui::KeyedStore settings = kgui::KeyedStore::load(settings_file());
    settings.set(key, value);
    return settings.save().has_value();
  }

  int side() const { return int(std::lround(220 * scale())); }

  // Waits for `count` scene tiles with their pictures, in the order `expected` when one is given; their order
  // ("" when not seen).
  std::string tiles_shown(Session& s, size_t count, const std::string& what, const std::string& expected = "") {
    std::string order;
    auto [ok, shot] = s.settled(
        [&](const Image& p) {
          const std::vector<SceneTile> tiles = scene_tiles(p, 0);
          order = tiles.size() == count ? order_of(p, tiles, side()) : "";
          return !order.empty() && (expected.empty() || order == expected);
        },
        30s);
    EXPECT_TRUE(ok) << what << ": " << count << " scene tiles with pictures not seen" << saved(what + ".png", shot);
    return order;
  }
  // Types into the search box (emptied first) and waits for the grid's order.
  std::string search(Session& s, const Header& h, const std::string& text, size_t count) {
    EXPECT_TRUE(s.click(h.search.cx(), h.search.cy()));
    EXPECT_TRUE(s.keys("ctrl+a BackSpace"));
    if (!text.empty()) {
      EXPECT_TRUE(s.type(text));
    }
    return tiles_shown(s, count, "search_" + (text.empty() ? std::string("none") : text), count == 1 ? "A" : "");
  }
};

TEST_F(JourneyHome, ListsSortsSearchesDuplicatesDeletesAndRemembers) {
  ASSERT_NO_FATAL_FAILURE(
      store_scenes({named_chain("Alpha Chain", 9, 1000, 2000), named_chain("北京 Chain", 5, 3000, 1000),
                    named_chain("Zulu Chain", 2, 2000, 3000)}));
  ASSERT_TRUE(store_setting(kPinyinKey, "on"));
  {
    std::optional<Run> run = start();
    ASSERT_TRUE(run);
    Session& s = run->s;
    // Most recently used first; Created newest first; Title by name.
    EXPECT_EQ(tiles_shown(s, 3, "recent", "CAB"), "CAB");
    auto [has_header, page] = s.settled([](const Image& p) { return header(p).has_value(); });
    ASSERT_TRUE(has_header) << saved("home_header.png", page);
    const Header h = *header(page);
    ASSERT_TRUE(s.click(h.sorts[1].cx(), h.sorts[1].cy()));
    EXPECT_EQ(tiles_shown(s, 3, "created", "BCA"), "BCA");
    ASSERT_TRUE(s.click(h.sorts[2].cx(), h.sorts[2].cy()));
    EXPECT_EQ(tiles_shown(s, 3, "title", "ACB"), "ACB");
    ASSERT_TRUE(s.click(h.sorts[0].cx(), h.sorts[0].cy()));
    EXPECT_EQ(tiles_shown(s, 3, "recent_again", "CAB"), "CAB");
    progress("home: sorted");

    // Hover follows the pointer along the sort bar: moved in steps from Created to its neighbour Title, only the
    // button under the pointer shows its hover look; moved on to the search box, neither does.
    {
      auto plain = [](const Image& p, const Box& b) { return near(p, b.left + 3, b.cy(), plain_button()); };
      const Box created = h.sorts[1], title = h.sorts[2];
      ASSERT_TRUE(s.hover(created.cx(), created.cy()));
      auto [on_created, first] = s.settled([&](const Image& p) { return !plain(p, created) && plain(p, title); }, 20s);
      EXPECT_TRUE(on_created) << "Created shows no hover look" << saved("hover_created.png", first);
      for (int i = 1; i <= 6; ++i) {
        ASSERT_TRUE(s.hover(created.cx() + (title.cx() - created.cx()) * i / 6, created.cy()));
      }
      auto [on_title, second] = s.settled([&](const Image& p) { return plain(p, created) && !plain(p, title); }, 20s);
      EXPECT_TRUE(on_title) << "the hover look did not move from Created to Title" << saved("hover_title.png", second);
      ASSERT_TRUE(s.hover(h.search.cx(), h.search.cy()));
      auto [off, third] = s.settled([&](const Image& p) { return plain(p, created) && plain(p, title); }, 20s);
      EXPECT_TRUE(off) << "a sort button kept its hover look" << saved("hover_off.png", third);
      progress("home: hover");
    }

    // Search by name, then by the pinyin of the Chinese name.
    EXPECT_EQ(search(s, h, "zulu", 1), "A");  // the only tile: its rank among one
    // The fuzzy match also keeps the weaker "...in" of the other names: the Chinese name's full pinyin leads.
    EXPECT_EQ(search(s, h, "beijing", 3).substr(0, 1), "B");
    EXPECT_EQ(search(s, h, "", 3).size(), 3u);
    progress("home: searched");

    // Settings: labelled rows; the input method's checkbox (the only checked box) turned off.
    ASSERT_TRUE(s.click(h.setting.cx(), h.setting.cy()));
    expect_labelled_settings(s, "home");
    auto [box_found, dialog] = s.settled();
    std::vector<Box> boxes;
    for (const Box& b : blobs(dialog, primary(), 60, 8))
      if (b.width() < 30 && std::abs(b.width() - b.height()) <= 3) boxes.push_back(b);
    ASSERT_EQ(boxes.size(), 1u) << "no single checked box in the settings" << saved("home_settings.png", dialog);
    ASSERT_TRUE(s.click(boxes[0].cx(), boxes[0].cy()));
    auto [unticked, after] = s.settled([&](const Image& p) { return count_near(p, boxes[0], primary(), 8) < 20; }, 20s);
    EXPECT_TRUE(unticked) << "the input-method checkbox stayed ticked" << saved("home_ime_off.png", after);
    ASSERT_TRUE(s.keys("Escape"));
    auto [closed, home] =
        s.settled([](const Image& p) { return header(p).has_value() && settings_cards(p).empty(); }, 20s);
    ASSERT_TRUE(closed) << "Escape left the settings open" << saved("home_settings_closed.png", home);
    progress("home: settings");

    // Duplicate the first tile's scene (Zulu): the editor opens with the copy; saved, the grid lists four.
    {
      const SceneTile zulu = scene_tiles(s.grab(), 0).front();
      const int duplicate_x = zulu.remove.left - int(std::lround(3 * scale())) - zulu.play.width() / 2;
      ASSERT_TRUE(s.click(duplicate_x, zulu.play.cy()));
      const EditorLayout panel = editor_layout(uint32_t(s.width()), uint32_t(s.height()));
      const Box save = box_of(panel.save), home_button = box_of(panel.home);
      auto [editing, editor] = s.settled([&](const Image& p) { return near(p, save.left + 3, save.cy(), primary()); });
      ASSERT_TRUE(editing) << "Duplicate opened no editor" << saved("home_duplicate.png", editor);
      ASSERT_TRUE(s.click(save.cx(), save.cy()));
      auto [stored, stored_shot] = s.wait_for([&](const Image& p) { return !blobs(p, kToastGreen, 200).empty(); }, 20s);
      ASSERT_TRUE(stored) << "Save showed no toast" << saved("home_duplicate_saved.png", stored_shot);
      ASSERT_TRUE(s.click(home_button.cx(), home_button.cy()));
      auto [four, shot] = s.settled([](const Image& p) { return scene_tiles(p, 0).size() == 4; });
      EXPECT_TRUE(four) << "the duplicate is not listed" << saved("home_four.png", shot);
      progress("home: duplicated");
    }

    // Delete the first tile's scene: a confirmation in the Error colour, then three tiles again.
    {
      const Image before = s.grab();
      const std::vector<SceneTile> tiles = scene_tiles(before, 0);
      ASSERT_FALSE(tiles.empty());
      ASSERT_TRUE(delete_with_confirmation(s, tiles[0], before));
      EXPECT_EQ(tiles_shown(s, 3, "after_delete").size(), 3u);
      progress("home: deleted");
    }

    // A narrower window lays the grid out in fewer columns.
    {
      // The scene tiles beside the first one in its row (a short last row is centred, so columns by x mislead).
      auto first_row = [](const std::vector<SceneTile>& tiles) {
        return tiles.empty() ? 0 : std::count_if(tiles.begin(), tiles.end(), [&](const SceneTile& t) {
          return std::abs(t.play.cy() - tiles[0].play.cy()) < 5;
        });
      };
      // 1000 px wide (909 layout units at the UI scale of 110 %) gives three columns: the new-scene tile and two
      // scenes in the first row; 560 px gives two.
      ASSERT_TRUE(xdotool(x.name(), fmt::format("windowmove {0} 0 0 windowsize {0} 1000 760", s.id())));
      ASSERT_TRUE(s.refresh_geometry("^Knockrow$"));
      auto [wide, wide_shot] = s.settled([&](const Image& p) {
        return p.width == 1000u && scene_tiles(p, 0).size() == 3 && first_row(scene_tiles(p, 0)) == 2;
      });
      ASSERT_TRUE(wide) << saved("home_wide.png", wide_shot);
      // Short enough that the restarted window, placed where the default size would be centred, stays on the
      // 800-pixel screen, whose grabs read nothing beyond its edge.
      ASSERT_TRUE(xdotool(x.name(), fmt::format("windowmove {0} 0 0 windowsize {0} 560 640", s.id())));
      ASSERT_TRUE(s.refresh_geometry("^Knockrow$"));
      auto [narrow, shot] = s.settled([&](const Image& p) {
        return p.width == 560u && scene_tiles(p, 0).size() == 3 && first_row(scene_tiles(p, 0)) == 1;
      });
      EXPECT_TRUE(narrow) << "the grid kept its columns in a narrow window" << saved("home_narrow.png", shot);
      progress("home: resized");
      // The program writes the window's rectangle a second after it last changed: leave only once it has.
      const std::filesystem::path rects = prefs().parent_path() / kgui::kWindowRectsFile;
      auto [written, last] = s.wait_for(
          [&](const Image&) {
            const auto values = kgui::KeyedStore::read(rects);
            return values && std::any_of(values->begin(), values->end(), [](const auto& value) {
                     const auto status = kgui::WindowRectStatus::from_json(value.second);
                     return status && status->inner.width == 560 && status->inner.height == 640;
                   });
          },
          20s);
      EXPECT_TRUE(written) << "the narrow window's rectangle was not written to " << rects;
    }
    EXPECT_EQ(finish(*run), std::optional<int>(0)) << run->game->output();
    expect_clean_log(run->game->output());
  }

  // The second start: the narrow window, the three scenes with their pictures, pinyin search still on.
  {
    std::optional<Run> run = start();
    ASSERT_TRUE(run);
    Session& s = run->s;
    // The window comes back at the size it was left at. The program sets that size and then its stored place; the
    // window system may map it before either: wait until two looks agree.
    auto [restored, shot] = s.wait_for(
        [&](const Image&) {
          const ScreenRect before = s.rect();
          return s.refresh_geometry("^Knockrow$") && s.width() == 560 && s.height() == 640 && s.rect().x == before.x &&
                 s.rect().y == before.y;
        },
        20s);
    EXPECT_TRUE(restored) << "the window came back at " << s.width() << " x " << s.height();
    EXPECT_EQ(tiles_shown(s, 3, "restart").size(), 3u);
    auto [has_header, page] = s.settled([](const Image& p) { return header(p).has_value(); });
    ASSERT_TRUE(has_header) << saved("restart_header.png", page);
    EXPECT_EQ(search(s, *header(page), "beijing", 3).substr(0, 1), "B") << "the pinyin setting was not kept";
    run->game->interrupt();
    EXPECT_EQ(run->game->exit_status(90s), std::optional<int>(0)) << run->game->output();
    expect_clean_log(run->game->output());
  }
  const SceneRows rows = stored_scenes(prefs());
  EXPECT_EQ(rows.scenes.size(), 3u);
  EXPECT_TRUE(rows.broken.empty());
  const kgui::KeyedStore settings = kgui::KeyedStore::load(settings_file());
  EXPECT_EQ(settings.get(kSearchImeKey), std::optional<std::string>("0")) << "the input-method setting was not stored";
  EXPECT_EQ(settings.get(kPinyinKey), std::optional<std::string>("on"));
}

// The item pixels of a tile's picture (its name and buttons left out) that the other tile's picture lacks, both
// ways, as a share of the item pixels of both. The same picture drawn a fraction of a pixel elsewhere finds each
// of its item pixels within one pixel: near 0; another scene's picture: well above.
double picture_difference(const Image& a, const SceneTile& ta, const Image& b, const SceneTile& tb, int side,
                          float scale) {
  // The tile's box, from its centred buttons (the name above them lifts them below the tile's middle).
  auto tile = [&](const SceneTile& t) {
    const int top = t.play.cy() - side / 2 - int(std::lround(15 * scale));
    return Box{t.cx() - side / 2 + 3, top + 3, t.cx() + side / 2 - 3, top + side - 3};
  };
  const Box in_a = tile(ta), in_b = tile(tb);
  const int band = int(std::lround(32 * scale));  // the name's line above the buttons
  auto covered = [&](const SceneTile& t, int dx, int dy, const Box& in) {
    const int x = in.left + dx, y = in.top + dy;
    return x >= t.play.left - band && x < t.remove.right + band && y >= t.play.top - band && y < t.play.bottom + 3;
  };
  int items = 0, unmatched = 0;
  auto one_way = [&](const Image& p, const SceneTile& tp, const Box& in_p, const Image& q, const Box& in_q) {
    for (int dy = 0; dy < in_p.height(); ++dy)
      for (int dx = 0; dx < in_p.width(); ++dx) {
        if (covered(tp, dx, dy, in_p) || !item_pixel(p, in_p.left + dx, in_p.top + dy)) continue;
        ++items;
        bool found = false;
        for (int oy = -1; oy <= 1 && !found; ++oy)
          for (int ox = -1; ox <= 1 && !found; ++ox) found = item_pixel(q, in_q.left + dx + ox, in_q.top + dy + oy);
        unmatched += found ? 0 : 1;
      }
  };
  one_way(a, ta, in_a, b, in_b);
  one_way(b, tb, in_b, a, in_a);
  return items == 0 ? 1.0 : double(unmatched) / items;
}

// A duplicate keeps a picture of its own: the copy of a stored chain gets three more tiles in the editor and is
// saved; back home the original's tile shows the picture it showed before and the copy's another, and a search
// that matches both names (the copy's is the original's) must not put one scene's picture on both tiles.
TEST_F(JourneyHome, ADuplicateKeepsItsOwnPictureWhenASearchListsBoth) {
  SceneLayout original = SceneLayout::create();
  original.name = "Kestrel Chain";
  original.tiles = chain_scene(6, 0.035f).tiles;
  ASSERT_NO_FATAL_FAILURE(store_scenes({original}));
  std::optional<Run> run = start();
  ASSERT_TRUE(run);
  Session& s = run->s;
  const int side = this->side();
  ASSERT_EQ(tiles_shown(s, 1, "duplicate_original"), "A");
  auto [has_header, before] = s.settled([](const Image& p) { return header(p).has_value(); });
  ASSERT_TRUE(has_header) << saved("duplicate_header.png", before);
  const Header h = *header(before);
  const SceneTile first = scene_tiles(before, 0).front();

  {
    const int duplicate_x = first.remove.left - int(std::lround(3 * scale())) - first.play.width() / 2;
    ASSERT_TRUE(s.click(duplicate_x, first.play.cy()));
    const EditorLayout panel = editor_layout(uint32_t(s.width()), uint32_t(s.height()));
    const Box save = box_of(panel.save), home_button = box_of(panel.home);
    auto [editing, editor] = s.settled([&](const Image& p) { return near(p, save.left + 3, save.cy(), primary()); });
    ASSERT_TRUE(editing) << "Duplicate opened no editor" << saved("duplicate_editor.png", editor);
    // Three tiles on the ground in front of the chain (which stands from the middle of the window, where the
    // camera looks, away from it), each seen to appear before the next click.
    const int cx = s.width() / 2, cy = s.height() / 2;
    for (const auto& [x, y] :
         {std::pair{cx - 150, cy + 70}, std::pair{cx - 60, cy + 110}, std::pair{cx + 30, cy + 150}}) {
      const Image shown = s.settled().second;
      ASSERT_TRUE(s.click(x, y));
      const Box around{x - 40, y - 100, x + 40, y + 20};
      auto [placed, shot] = s.settled([&](const Image& p) { return changed(shown, p, around) > 100; }, 20s);
      ASSERT_TRUE(placed) << "no tile placed at " << x << ", " << y << saved("duplicate_place.png", shot);
    }
    ASSERT_TRUE(s.click(save.cx(), save.cy()));
    auto [stored, stored_shot] = s.wait_for([&](const Image& p) { return !blobs(p, kToastGreen, 200).empty(); }, 20s);
    ASSERT_TRUE(stored) << "Save showed no toast" << saved("duplicate_saved.png", stored_shot);
    ASSERT_TRUE(s.click(home_button.cx(), home_button.cy()));
  }
  progress("duplicate: edited and saved");

  // Both tiles with their pictures: the copy's differs from the original's, which the original's tile still shows.
  auto one_each = [&](const Image& p, const std::string& what) {
    const std::vector<SceneTile> tiles = scene_tiles(p, 0);
    ASSERT_EQ(tiles.size(), 2u) << what << saved(what + ".png", p);
    const double d0 = picture_difference(before, first, p, tiles[0], side, scale());
    const double d1 = picture_difference(before, first, p, tiles[1], side, scale());
    const double between = picture_difference(p, tiles[0], p, tiles[1], side, scale());
    EXPECT_LT(std::min(d0, d1), 0.1) << what << ": no tile shows the original's picture" << saved(what + ".png", p);
    EXPECT_GT(std::max(d0, d1), 0.25) << what << ": both tiles show one picture" << saved(what + ".png", p);
    EXPECT_GT(between, 0.25) << what << ": both tiles show one picture" << saved(what + ".png", p);
  };
  // Searched once the home page is back with both tiles, the copy's picture perhaps still on its way; then the
  // search cleared.
  auto [home, home_shot] =
      s.settled([](const Image& p) { return header(p).has_value() && scene_tiles(p, 0).size() == 2; }, 30s);
  ASSERT_TRUE(home) << "Home did not lead home" << saved("duplicate_back.png", home_shot);
  ASSERT_TRUE(s.click(h.search.cx(), h.search.cy()));
  ASSERT_TRUE(s.type("kest"));
  // Both tiles with their pictures, their names with (`marked`) or without the matched letters in the Primary
  // colour (the only Primary above the play buttons).
  auto grid = [&](bool marked) {
    return [&, marked](const Image& p) {
      const std::vector<SceneTile> tiles = scene_tiles(p, 0);
      return tiles.size() == 2 && !order_of(p, tiles, side).empty() &&
             std::all_of(tiles.begin(), tiles.end(), [&](const SceneTile& t) {
               const Box name{t.cx() - side / 2, t.play.top - side / 5, t.cx() + side / 2, t.play.top - 2};
               return (count_near(p, name, primary(), 40) > 10) == marked;
             });
    };
  };
  auto [searched, found] = s.settled(grid(true));
  ASSERT_TRUE(searched) << "the search did not list both scenes" << saved("duplicate_search.png", found);
  one_each(found, "duplicate_search");
  ASSERT_TRUE(s.keys("ctrl+a BackSpace"));
  auto [cleared, all] = s.settled(grid(false));
  ASSERT_TRUE(cleared) << "clearing the search did not list both scenes" << saved("duplicate_cleared.png", all);
  one_each(all, "duplicate_cleared");
  progress("duplicate: searched");

  EXPECT_EQ(finish(*run), std::optional<int>(0)) << run->game->output();
  expect_clean_log(run->game->output());
}

// With the input method turned off for the search field, a text field in the editor that an Escape left (which
// ends the window's text input) must not leave the search field deaf: typed into after Home, the search filters
// the grid by what was typed.
TEST_F(JourneyHome, SearchTakesTypedTextAfterAnEditorFieldWasLeftWithEscape) {
  ASSERT_NO_FATAL_FAILURE(
      store_scenes({named_chain("Alpha Chain", 9, 1000, 2000), named_chain("Bravo Chain", 5, 2000, 1000)}));
  ASSERT_TRUE(store_setting(kSearchImeKey, "0"));
  std::optional<Run> run = start();
  ASSERT_TRUE(run);
  Session& s = run->s;
  ASSERT_EQ(tiles_shown(s, 2, "ime_off_home").size(), 2u);

  // The first tile's scene in the editor (the pencil stands right of the play button); the camera panel's x
  // field set to 0 and left with Escape.
  const SceneTile tile = scene_tiles(s.grab(), 0).front();
  ASSERT_TRUE(s.click(tile.play.right + int(std::lround(3 * scale())) + tile.play.width() / 2, tile.play.cy()));
  const EditorLayout panel = editor_layout(uint32_t(s.width()), uint32_t(s.height()));
  const Box save = box_of(panel.save), home_button = box_of(panel.home);
  auto [editing, editor] = s.settled([&](const Image& p) { return near(p, save.left + 3, save.cy(), primary()); });
  ASSERT_TRUE(editing) << "the pencil opened no editor" << saved("ime_off_editor.png", editor);
  Box camera_x = box_of(panel.camera_x);
  const int shift = header_shift(panel, editor);
  camera_x.top -= shift, camera_x.bottom -= shift;
  ASSERT_TRUE(s.click(camera_x.cx(), camera_x.cy()));
  ASSERT_TRUE(s.keys("ctrl+a"));
  ASSERT_TRUE(s.type("0"));
  ASSERT_TRUE(s.keys("Escape"));
  s.settled();

  // Home, then "bra" typed into the search field: Bravo alone is listed.
  ASSERT_TRUE(s.click(home_button.cx(), home_button.cy()));
  ASSERT_EQ(tiles_shown(s, 2, "ime_off_home_again").size(), 2u);
  auto [has_header, page] = s.settled([](const Image& p) { return header(p).has_value(); });
  ASSERT_TRUE(has_header) << saved("ime_off_header.png", page);
  const Header h = *header(page);
  ASSERT_TRUE(s.click(h.search.cx(), h.search.cy()));
  ASSERT_TRUE(s.type("bra"));
  auto [filtered, shot] = s.settled([](const Image& p) { return scene_tiles(p, 0).size() == 1; }, 20s);
  EXPECT_TRUE(filtered) << "the search field took no typed text" << saved("ime_off_search.png", shot);
  EXPECT_EQ(finish(*run), std::optional<int>(0)) << run->game->output();
  expect_clean_log(run->game->output());
}

// A player whose pointer already rests where the new-scene tile appears clicks once without moving it: the
// pointer's entry into the window came before the window was set up and no move comes after it. The click
// opens the editor whether it comes the moment the page is first drawn (laid out only just) or once the page has
// settled. (A click while the window is still black, before its first picture, lands on nothing drawn.)
TEST_F(JourneyHome, TheFirstClickOfAPointerRestingSinceTheStartOpensTheEditor) {
  // The window (800 x 600) opens centred on the screen (1280 x 800); the new-scene tile's button, the middle of
  // the tile, lies 74 pixels below the window's middle.
  const int px = 640, py = 474;
  for (const bool settled : {false, true}) {
    SCOPED_TRACE(settled ? "clicked once the page settled" : "clicked as the page was first drawn");
    ASSERT_TRUE(xdotool(x.name(), fmt::format("mousemove {} {}", px, py)));
    std::optional<Run> run = start();
    ASSERT_TRUE(run);
    Session& s = run->s;
    std::optional<Box> new_tile;
    auto has_tile = [&](const Image& p) { return (new_tile = lone_new_scene_tile(p, side())).has_value(); };
    auto [shown, page] = settled ? s.settled(has_tile) : s.wait_for(has_tile);
    ASSERT_TRUE(shown) << "no home page" << saved("first_home.png", page);
    ASSERT_LT(std::abs(px - s.rect().x - new_tile->cx()) + std::abs(py - s.rect().y - new_tile->cy()), 20)
        << "the pointer does not rest on the new-scene tile's button" << saved("first_home.png", page);

    ASSERT_TRUE(xdotool(x.name(), "click 1"));
    const Box save_spot = box_of(editor_layout(uint32_t(s.width()), uint32_t(s.height())).save);
    auto [editor_shown, editor] =
        s.wait_for([&](const Image& p) { return near(p, save_spot.left + 3, save_spot.cy(), primary()); }, 30s);
    EXPECT_TRUE(editor_shown) << "the first click did not open the editor" << saved("first_click.png", editor);
    EXPECT_EQ(finish(*run), 0);
  }
}

}  // namespace knockrow::journey_home_test
