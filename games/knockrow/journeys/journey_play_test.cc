// The play view as a player meets it, in one run of the real program over a stored scene (a chain of tiles
// whose first tile is a trigger, and a ball that is the second trigger of the Fire sequence): the camera turned
// by a drag, the wheel, Shift+wheel, a held move key and a double-click glide, each undone by Reset View; the
// aim line over the ball; Fire and its sequence; Reset Scene; a push; the settings dialog; and Home. Real X
// input only; the screen judges.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "games/knockrow/testing/journey.h"
#include "games/knockrow/testing/scenes.h"
#include "games/knockrow/testing/settings_screen.h"

namespace knockrow::journey_play_test {

using namespace std::chrono_literals;
using namespace testing;

// The play view's bar: Reset Scene and Fire in the Primary colour; Reset View between them; Setting and Home
// after Fire, in that order, each a box of its own colour on the bar.
struct PlayBar {
  Box reset_scene, reset_view, fire, setting, home;
};

std::optional<PlayBar> play_bar(const Image& p) {
  std::vector<Box> primaries;
  for (const Box& b : blobs(p, primary(), 200))
    if (b.top < 60) primaries.push_back(b);
  if (primaries.size() != 2) return std::nullopt;
  PlayBar bar;
  bar.reset_scene = primaries[0].left < primaries[1].left ? primaries[0] : primaries[1];
  bar.fire = primaries[0].left < primaries[1].left ? primaries[1] : primaries[0];
  bar.reset_view = Box{bar.reset_scene.right, bar.fire.top, bar.fire.left, bar.fire.bottom};
  // After Fire: the boxes of the buttons' own colour, told from the gaps between them on a line above the
  // labels.
  const int y = bar.fire.top + 2;
  const uint32_t button = rgb(p, bar.fire.right + 6, y);
  std::vector<Box> after;
  for (int x = bar.fire.right + 1; x < int(p.width) && after.size() < 2; ++x) {
    if (rgb(p, x, y) != button) continue;
    int end = x;
    while (end < int(p.width) && rgb(p, end, y) == button) ++end;
    if (end - x > 15) after.push_back(Box{x, bar.fire.top, end, bar.fire.bottom});
    x = end;
  }
  if (after.size() != 2) return std::nullopt;
  bar.setting = after[0];
  bar.home = after[1];
  return bar;
}

// A ball's orange, apart from the tiles' khaki.
bool ball_pixel(const Image& image, int x, int y) {
  const auto p = image.at(uint32_t(x), uint32_t(y));
  return p[0] > 140 && p[0] > p[1] + 50 && p[1] > p[2] + 10;
}
std::optional<Box> ball_on(const Image& image, Box area) {
  Box b{area.right, area.bottom, area.left, area.top, 0};
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x)
      if (ball_pixel(image, x, y)) {
        ++b.pixels;
        b.left = std::min(b.left, x), b.top = std::min(b.top, y);
        b.right = std::max(b.right, x + 1), b.bottom = std::max(b.bottom, y + 1);
      }
  if (b.pixels < 60) return std::nullopt;
  return b;
}

class JourneyPlay : public JourneyTest {
 protected:
  JourneyPlay() : JourneyTest(KNOCKROW_PROGRAM) {}
};

TEST_F(JourneyPlay, CameraFireResetPushAndSettings) {
  // The chain stands along -z from the origin, where the camera looks; the ball stands to its right. The
  // ball's launch follows the chain's by the sequence's interval.
  SceneLayout scene = SceneLayout::create();
  scene.name = "Chain";
  scene.tiles = chain_scene(8, 0.035f).tiles;
  scene.balls.push_back(DominoBall{{0.2f, 0.0f}, 0.0f, 0.025f});
  scene.triggers.push_back(TriggerMark{TriggerTarget{TriggerTarget::Tile{0}}, true, 0, std::nullopt, std::nullopt});
  scene.triggers.push_back(TriggerMark{TriggerTarget{TriggerTarget::Ball{0}}, false, 1, 3.1415927f, std::nullopt});
  scene.trigger_interval_ms = 2500;
  ASSERT_NO_FATAL_FAILURE(store_scenes({scene}));

  std::optional<Run> run = start();
  ASSERT_TRUE(run);
  Session& s = run->s;
  auto [listed, home] = s.settled([](const Image& p) { return scene_tiles(p, 0).size() == 1; });
  ASSERT_TRUE(listed) << saved("play_home.png", home);
  const SceneTile tile = scene_tiles(home, 0)[0];
  ASSERT_TRUE(s.click(tile.play.cx(), tile.play.cy()));
  std::optional<PlayBar> bar;
  auto [playing, view] =
      s.settled([&](const Image& p) { return (bar = play_bar(p)).has_value() && ball_on(p, s.all()); });
  ASSERT_TRUE(playing) << "no play view with its bar and the ball" << saved("play.png", view);
  const Box below_bar{0, bar->fire.bottom + 4, s.width(), s.height()};
  const Image initial = view;
  const Box ball = *ball_on(view, below_bar);
  const Items chain = items_in(view, {s.width() / 2 - 80, below_bar.top, s.width() / 2 + 80, s.height() / 2 + 40});
  progress("play view");

  // Every camera gesture changes the view; Reset View brings back the first view: its items where they stood
  // (the live scene's shadows and highlights may differ by a few pixels).
  const Items all_items = items_in(initial, below_bar);
  auto first_view = [&](const Image& p) {
    const Items now = items_in(p, below_bar);
    return std::abs(now.cx - all_items.cx) < 3 && std::abs(now.cy - all_items.cy) < 3 &&
           std::abs(now.pixels - all_items.pixels) < all_items.pixels / 10;
  };
  auto reset_view = [&](const std::string& after) {
    ASSERT_TRUE(s.click(bar->reset_view.cx(), bar->reset_view.cy()));
    auto [back, shot] = s.settled(first_view, 20s);
    EXPECT_TRUE(back) << "Reset View did not undo the " << after << saved("reset_" + after + ".png", shot);
  };
  auto moves_view = [&](const std::string& what, const std::function<bool()>& gesture) {
    EXPECT_TRUE(gesture()) << what;
    auto [moved, shot] = s.settled([&](const Image& p) { return changed(initial, p, below_bar) > 2000; }, 20s);
    EXPECT_TRUE(moved) << what << " did not move the camera" << saved(what + ".png", shot);
    return shot;
  };
  {
    const std::pair<int, int> from{s.width() / 2 - 200, s.height() / 2 + 120}, step{8, -3};
    const Image dragged = moves_view("drag", [&] { return s.drag(from, step, 25, 40ms); });
    const Items after = items_in(dragged, {chain.cx > 0 ? int(chain.cx) : 0, 0, s.width(), s.height()});
    if (chain.pixels > 100) {
      EXPECT_GT(after.cx - chain.cx, 100) << "the chain did not follow the drag" << saved("drag.png", dragged);
    }
    reset_view("drag");
  }
  moves_view("wheel", [&] { return s.wheel(s.width() / 2, s.height() / 2, -3); });
  reset_view("wheel");
  moves_view("shift_wheel", [&] { return s.wheel(s.width() / 2, s.height() / 2, -3, true); });
  reset_view("shift_wheel");
  moves_view("key_w", [&] { return s.hover(s.width() / 2, s.height() - 40) && s.hold_key("w", 600ms); });
  reset_view("key_w");
  moves_view("glide", [&] { return s.double_click(s.width() / 2 - 150, s.height() - 80); });
  reset_view("glide");
  progress("camera");

  // The aim line: the pointer over the ball draws a line from it.
  {
    ASSERT_TRUE(s.hover(ball.cx(), ball.cy()));
    const Box around{ball.left - 120, ball.top - 120, ball.right + 120, ball.bottom + 120};
    auto [aimed, shot] =
        s.settled([&](const Image& p) { return changed(initial, p, around) - changed(initial, p, ball) > 30; }, 10s);
    EXPECT_TRUE(aimed) << "no aim line over the ball" << saved("aim.png", shot);
    ASSERT_TRUE(s.hover(2, s.height() - 3));
  }

  // Fire: the chain falls at once, the ball rolls only after the sequence's interval.
  {
    const Box chain_area{int(chain.cx) - 60, below_bar.top, int(chain.cx) + 60, int(chain.cy) + 60};
    ASSERT_TRUE(s.click(bar->fire.cx(), bar->fire.cy()));
    auto [falling, first] = s.wait_for([&](const Image& p) { return changed(initial, p, chain_area) > 300; }, 20s);
    EXPECT_TRUE(falling) << "Fire did not topple the chain" << saved("fire.png", first);
    // The ball's trigger mark goes when the sequence starts; the ball itself stays until its turn.
    const Box near_ball{ball.left - 60, ball.top - 60, ball.right + 60, ball.bottom + 60};
    auto ball_moved = [&](const Image& p) {
      const std::optional<Box> now = ball_on(p, near_ball);
      return !now || std::abs(now->cx() - ball.cx()) > 3 || std::abs(now->cy() - ball.cy()) > 3;
    };
    EXPECT_FALSE(ball_moved(first)) << "the ball left before its turn" << saved("fire.png", first);
    auto [rolled, later] = s.wait_for(ball_moved, 30s);
    EXPECT_TRUE(rolled) << "the ball's trigger never fired" << saved("fire_later.png", later);
    s.settled({}, 60s);
    ASSERT_TRUE(s.click(bar->reset_scene.cx(), bar->reset_scene.cy()));
    auto [reset, shot] = s.settled(first_view, 30s);
    EXPECT_TRUE(reset) << "Reset Scene did not stand the scene up again" << saved("reset_scene.png", shot);
    progress("fire and reset");
  }

  // A push on the first tile knocks it over.
  {
    const int x = int(chain.cx), y = int(chain.cy) + 20;
    const Box around{x - 80, y - 100, x + 80, y + 60};
    ASSERT_TRUE(s.click(x, y));
    auto [pushed, shot] = s.settled([&](const Image& p) { return changed(initial, p, around) > 300; }, 30s);
    EXPECT_TRUE(pushed) << "the push moved nothing" << saved("push.png", shot);
    progress("push");
  }

  // Settings: every row of the dialog's cards starts with its label.
  {
    ASSERT_TRUE(s.click(bar->setting.cx(), bar->setting.cy()));
    expect_labelled_settings(s, "play");
    ASSERT_TRUE(s.keys("Escape"));
    auto [closed, shot] = s.settled([&](const Image& p) { return play_bar(p).has_value(); }, 20s);
    EXPECT_TRUE(closed) << "Escape left the settings open" << saved("play_settings_closed.png", shot);
  }

  ASSERT_TRUE(s.click(bar->home.cx(), bar->home.cy()));
  auto [back_home, shot] = s.settled([&](const Image& p) { return scene_tiles(p, 0).size() == 1; }, 30s);
  EXPECT_TRUE(back_home) << "Home did not lead home" << saved("play_back_home.png", shot);
  EXPECT_EQ(finish(*run), std::optional<int>(0)) << run->game->output();
  expect_clean_log(run->game->output());
}

// A number the camera panel cannot take, typed into the Setting dialog's x field, is answered by an "Invalid
// Number" notice that stands over the dialog: its green box shows on the screen (no other green box is there).
TEST_F(JourneyPlay, AnInvalidNumberInTheSettingDialogShowsItsNoticeAboveTheDialog) {
  SceneLayout scene = SceneLayout::create();
  scene.name = "Chain";
  scene.tiles = chain_scene(4, 0.035f).tiles;
  // A trigger, so that Fire is enabled and the bar is found by its two Primary buttons.
  scene.triggers.push_back(TriggerMark{TriggerTarget{TriggerTarget::Tile{0}}, true, 0, std::nullopt, std::nullopt});
  ASSERT_NO_FATAL_FAILURE(store_scenes({scene}));
  std::optional<Run> run = start();
  ASSERT_TRUE(run);
  Session& s = run->s;
  auto [listed, home] = s.settled([](const Image& p) { return scene_tiles(p, 0).size() == 1; });
  ASSERT_TRUE(listed) << saved("notice_home.png", home);
  const SceneTile tile = scene_tiles(home, 0)[0];
  ASSERT_TRUE(s.click(tile.play.cx(), tile.play.cy()));
  std::optional<PlayBar> bar;
  auto [playing, view] = s.settled([&](const Image& p) { return (bar = play_bar(p)).has_value(); });
  ASSERT_TRUE(playing) << "no play view with its bar" << saved("notice_play.png", view);
  ASSERT_TRUE(s.click(bar->setting.cx(), bar->setting.cy()));
  // The camera panel leads the dialog, its x, y and z fields in a row above the first card.
  auto [shown, dialog] = s.settled([](const Image& p) { return settings_cards(p).size() >= 2; }, 30s);
  ASSERT_TRUE(shown) << "no settings dialog" << saved("notice_settings.png", dialog);
  const Box first_card = settings_cards(dialog).front();
  // The fields stand 57 units above the first card (Appearance); the x field starts near its left edge.
  const int field_y = first_card.top - int(std::lround(57 * scale()));
  const int field_x = first_card.left + int(std::lround(70 * scale()));
  ASSERT_TRUE(s.click(field_x, field_y));
  ASSERT_TRUE(s.keys("ctrl+a"));
  ASSERT_TRUE(s.type("abc"));
  ASSERT_TRUE(s.keys("Return"));
  auto [noticed, shot] = s.wait_for([](const Image& p) { return !blobs(p, kToastGreen, 200).empty(); }, 20s);
  EXPECT_TRUE(noticed) << "no notice over the dialog" << saved("notice_hidden.png", shot);
  EXPECT_NE(run->game->output().find("Invalid Number, reason: abc"), std::string::npos) << run->game->output();
  EXPECT_EQ(finish(*run), std::optional<int>(0)) << run->game->output();
}

}  // namespace knockrow::journey_play_test
