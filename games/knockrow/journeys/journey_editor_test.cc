// The scene editor as a player meets it, in one run of the real program: a new scene (its tile at the origin),
// the camera turned by a drag and put back by Reset View, tiles placed (a taken place refused, a second height
// layer allowed), undo and redo, a long-press selection with the panel's buttons following it, delete, box
// select, a ball with its size slider and trigger sliders, a curve track drawn by a drag, and the scene named,
// saved and left. Everything goes through real X input; the screen, and after the run the stored scene, judge.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "games/knockrow/gui/widgets/scene_list/scene_tile.h"
#include "games/knockrow/testing/editor_layout.h"
#include "games/knockrow/testing/journey.h"

namespace knockrow::journey_editor_test {

using namespace std::chrono_literals;
using namespace testing;
using gui::EditMode;

// Text ids of the panel's labels.
constexpr uint32_t kUndo = 316, kRedo = 310, kClearSelection = 272, kDeleteSelected = 288, kResetView = 307,
                   kHeightLayer = 290, kBoxSelect = 321, kYaw = 271, kBallSize = 308, kAsTrigger = 301,
                   kTriggerDirection = 306, kTriggerSpeed = 286, kTrackDensity = 283;

constexpr kgui::Color kDeleteYellow{251, 192, 45, 255};  // "Delete selected" while it is enabled

// The side panel on the screen: the offscreen layout's rectangles, those below the header moved by the
// difference of the header's heights (see editor_layout.h), which Save, centred in the header, shows.
class Panel {
 public:
  Panel(EditorLayout layout, const Image& editor) : at_(std::move(layout)), shift_(header_shift(at_, editor)) {}
  const EditorLayout& layout() const { return at_; }
  Box place(const kgui::Rect& r) const {
    Box b = box_of(r);
    if (r.top >= at_.save.bottom) b.top -= shift_, b.bottom -= shift_;
    return b;
  }
  Box button(uint32_t text) const { return find(at_.buttons, text); }
  Box control(uint32_t text) const { return find(at_.controls, text); }
  Box card() const { return box_of(at_.card); }

 private:
  Box find(const std::map<uint32_t, kgui::Rect>& in, uint32_t text) const {
    const auto it = in.find(text);
    EXPECT_NE(it, in.end()) << "no control labelled " << text << " in the panel's layout";
    return it == in.end() ? Box{} : place(it->second);
  }

  EditorLayout at_;
  int shift_ = 0;
};

// Dark text pixels (a label drawn in the theme's foreground, not the disabled grey).
int dark_text_in(const Image& image, Box area) {
  int n = 0;
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x) {
      const auto p = image.at(uint32_t(x), uint32_t(y));
      n += p[0] < 70 && p[1] < 70 && p[2] < 70;
    }
  return n;
}

// The right end of a slider's fill on its middle line: the last Primary pixel.
int fill_end(const Image& image, Box slider) {
  int end = slider.left;
  for (int x = slider.left; x < slider.right; ++x)
    if (near(image, x, slider.cy(), primary(), 30)) end = x;
  return end;
}

class JourneyEditor : public JourneyTest {
 protected:
  JourneyEditor() : JourneyTest(KNOCKROW_PROGRAM) {}

  // Clicks and waits until the picture settles changed by more than `pixels` in `area`; false when it did not.
  bool click_changes(Session& s, std::pair<int, int> at, Box area, int pixels, const std::string& what) {
    const Image before = s.grab();
    EXPECT_TRUE(s.click(at.first, at.second));
    auto [ok, after] = s.settled([&](const Image& p) { return changed(before, p, area) > pixels; }, 20s);
    EXPECT_TRUE(ok) << what << saved(what + "_before.png", before) << saved(what + "_after.png", after);
    return ok;
  }
  // From the home page of a program that stores no scene, the new-scene tile clicked: the editor's picture once it
  // shows Save; none (the failure reported) when it did not come.
  std::optional<Image> open_new_scene(Session& s, const EditorLayout& layout) {
    auto [home_shown, page] = s.settled([](const Image& p) {
      return colour_count(p, {0, 0, int(p.width), int(p.height)}) > 8;
    });
    const std::optional<Box> new_tile = lone_new_scene_tile(page, int(std::lround(220 * scale())));
    EXPECT_TRUE(home_shown && new_tile) << "no new-scene tile" << saved("home.png", page);
    if (!home_shown || !new_tile || !s.click(new_tile->cx(), new_tile->cy())) return std::nullopt;
    const Box save = box_of(layout.save);
    auto [editor_shown, editor] =
        s.settled([&](const Image& p) { return near(p, save.left + 3, save.cy(), primary()); });
    EXPECT_TRUE(editor_shown) << "the new-scene tile opened no editor" << saved("editor.png", editor);
    if (!editor_shown) return std::nullopt;
    return editor;
  }
  // Whether a selection enables "Delete selected" (its yellow box).
  bool has_selection(const Image& p, const Panel& panel) const {
    return count_near(p, panel.button(kDeleteSelected), kDeleteYellow, 8) > 100;
  }
  // Makes the window tall enough for the whole panel of every mode (Ball's is the longest).
  void make_tall(Session& s) {
    ASSERT_TRUE(xdotool(x.name(), fmt::format("windowmove {0} 0 0 windowsize {0} 1000 800", s.id())));
    ASSERT_TRUE(
        s.wait_for([&](const Image&) { return s.refresh_geometry("^Knockrow$") && s.height() == 800; }, 20s).first);
  }
};

TEST_F(JourneyEditor, PlacesSelectsEditsAndSavesAScene) {
  std::optional<Run> run = start();
  ASSERT_TRUE(run);
  Session& s = run->s;
  progress("editor journey: window shown");

  ASSERT_NO_FATAL_FAILURE(make_tall(s));
  const EditorLayout domino = editor_layout(uint32_t(s.width()), uint32_t(s.height()));
  const std::optional<Image> opened = open_new_scene(s, domino);
  ASSERT_TRUE(opened);
  const Image& editor = *opened;
  const Panel panel(domino, editor);
  // The camera looks at the origin, in the middle of the window; the panel covers the window's right part.
  const Box view{0, 0, panel.card().left, s.height()};
  const int cx = s.width() / 2, cy = s.height() / 2;
  ASSERT_LT(cx + 60, view.right);
  progress("editor shown");

  // A new scene holds one tile at the origin, where the camera looks: in the middle of the view.
  const Box middle{cx - 60, cy - 80, cx + 60, cy + 40};
  const Items origin = items_in(editor, middle);
  EXPECT_GT(origin.pixels, 150) << "a new scene shows no tile at the origin" << saved("new_scene.png", editor);

  // Tiles: one where the pointer clicks; the same place again is refused with a toast; on height layer 1 (one tile
  // height up) a click on the first tile's top puts a tile standing on it: the pointer's ray meets the layer's
  // plane there, above the first place. (A higher layer drops the tile from above, and a thin tile falling onto
  // another's edge topples off it.)
  const std::pair<int, int> p1{cx - 150, cy + 70}, p2{cx - 60, cy + 110};
  const Box around_p1{p1.first - 40, p1.second - 110, p1.first + 40, p1.second + 20};
  const Box around_p2{p2.first - 40, p2.second - 80, p2.first + 40, p2.second + 20};
  // The tile on the upper layer stands higher on the screen than the first place's own box reaches.
  const Box above_p1{around_p1.left, around_p1.top - 60, around_p1.right, around_p1.bottom};
  ASSERT_TRUE(click_changes(s, p1, around_p1, 150, "first_tile"));
  ASSERT_TRUE(click_changes(s, p2, around_p2, 150, "second_tile"));
  {
    ASSERT_TRUE(s.click(p1.first, p1.second));
    auto [toast, shot] = s.wait_for([&](const Image& p) { return !blobs(p, kToastGreen, 200).empty(); }, 10s);
    EXPECT_TRUE(toast) << "no toast for a taken place" << saved("occupied.png", shot);
  }
  const Box layers = panel.control(kHeightLayer);
  ASSERT_TRUE(s.click(layers.left + layers.width() / 20, layers.cy()));  // layer 1 of 20
  const std::pair<int, int> p1_top = [&] {
    const Image shown = s.settled().second;
    int y = around_p1.top;
    while (y < p1.second && !item_pixel(shown, p1.first, y)) ++y;
    return std::pair<int, int>{p1.first, y + 3};
  }();
  ASSERT_TRUE(click_changes(s, p1_top, above_p1, 100, "upper_tile"));
  ASSERT_TRUE(s.click(layers.left + 2, layers.cy()));  // back to the ground
  progress("tiles placed");

  // A drag on the ground turns the camera: the grabbed ground point follows the pointer (the tiles near it move
  // with it) and the panel's camera values change. Reset View puts it back.
  {
    const Image before = s.settled().second;
    const Box first_place{around_p1.left - 20, around_p1.top - 60, around_p1.right + 20, around_p1.bottom + 20};
    const Items start_items = items_in(before, first_place);
    const Box camera_rows{panel.card().left, panel.control(kYaw).top - 4, panel.card().right,
                          panel.button(kResetView).top};
    const std::pair<int, int> from{cx + 100, cy + 60}, step{-8, 3};
    constexpr int kSteps = 25;
    ASSERT_TRUE(s.drag(from, step, kSteps, 40ms));
    auto moved_items = [&](const Image& p) {
      return items_in(p,
                      {first_place.left + step.first * kSteps - 100, first_place.top + step.second * kSteps - 100,
                       first_place.right + step.first * kSteps + 100, first_place.bottom + step.second * kSteps + 100});
    };
    // A loaded program may show two equal frames before it has read the whole drag: wait for its end state.
    auto [turned, after] = s.settled(
        [&](const Image& p) {
          const Items m = moved_items(p);
          return changed(before, p, view) > 1000 && std::abs(m.cx - start_items.cx - step.first * kSteps) <= 60 &&
                 std::abs(m.cy - start_items.cy - step.second * kSteps) <= 60;
        },
        10s);
    EXPECT_GT(changed(before, after, view), 1000) << "the drag did not move the view" << saved("drag.png", after);
    const Items moved = moved_items(after);
    EXPECT_NEAR(moved.cx - start_items.cx, step.first * kSteps, 60)
        << "the tiles did not follow the pointer" << saved("drag.png", after);
    EXPECT_NEAR(moved.cy - start_items.cy, step.second * kSteps, 60) << saved("drag.png", after);
    EXPECT_GT(changed(before, after, camera_rows), 20)
        << "the panel's camera values stayed" << saved("drag.png", after);
    const Box reset = panel.button(kResetView);
    ASSERT_TRUE(s.click(reset.cx(), reset.cy()));
    // Back where they stood (shadows may differ by a few pixels).
    const Items all_items = items_in(before, view);
    auto [back, reset_view] = s.settled(
        [&](const Image& p) {
          const Items now = items_in(p, view);
          return std::abs(now.cx - all_items.cx) < 3 && std::abs(now.cy - all_items.cy) < 3 &&
                 std::abs(now.pixels - all_items.pixels) < all_items.pixels / 10 + 1;
        },
        20s);
    EXPECT_TRUE(back) << "Reset View did not restore the view" << saved("reset_view.png", reset_view);
    progress("camera drag and Reset View");
  }

  // Undo takes the upper tile away, Redo brings it back exactly.
  {
    const Image before = s.settled().second;
    const Box undo = panel.button(kUndo), redo = panel.button(kRedo);
    EXPECT_TRUE(click_changes(s, {undo.cx(), undo.cy()}, above_p1, 50, "undo"));
    ASSERT_TRUE(s.click(redo.cx(), redo.cy()));
    const int tiles = items_in(before, view).pixels;
    auto [redone, shot] =
        s.settled([&](const Image& p) { return std::abs(items_in(p, view).pixels - tiles) < tiles / 10; }, 20s);
    EXPECT_TRUE(redone) << "Redo did not restore the tile: " << items_in(shot, view).pixels << " item pixels, " << tiles
                        << " before Undo" << saved("redo.png", shot) << saved("before_undo.png", before);
    progress("undo and redo");
  }

  // A long press selects the second tile: it turns orange, and the panel's Clear and Delete buttons show
  // enabled (Delete's yellow box, both labels in the foreground colour). Delete removes it.
  {
    const Box clear = panel.button(kClearSelection), del = panel.button(kDeleteSelected);
    const Image before = s.grab();
    EXPECT_EQ(dark_text_in(before, del), 0)
        << "Delete selected enabled without a selection" << saved("unselected.png", before);
    ASSERT_TRUE(s.long_press(p2.first, p2.second - 20));
    auto [selected, shot] =
        s.settled([&](const Image& p) { return selected_in(p, around_p2) > 30 && has_selection(p, panel); }, 20s);
    ASSERT_TRUE(selected) << "the long press selected nothing" << saved("selected.png", shot);
    EXPECT_GT(dark_text_in(shot, del), 10) << "Delete selected keeps its disabled text" << saved("selected.png", shot);
    EXPECT_GT(dark_text_in(shot, clear), 10)
        << "Clear selection keeps its disabled text" << saved("selected.png", shot);
    ASSERT_TRUE(s.click(del.cx(), del.cy()));
    auto [gone, after] =
        s.settled([&](const Image& p) { return items_in(p, around_p2).pixels < 20 && !has_selection(p, panel); }, 20s);
    EXPECT_TRUE(gone) << "Delete selected left the tile" << saved("deleted.png", after);
    progress("selected and deleted");
  }

  // Box select: a box dragged around the first place selects both of its tiles; Clear selection drops them.
  {
    const Box box_mode = panel.control(kBoxSelect);
    ASSERT_TRUE(s.click(box_mode.cx(), box_mode.cy()));
    auto [ticked, ticked_shot] =
        s.settled([&](const Image& p) { return count_near(p, box_mode, primary(), 8) > 30; }, 10s);
    ASSERT_TRUE(ticked) << "Box Select Mode did not turn on" << saved("box_mode.png", ticked_shot);
    ASSERT_TRUE(s.drag({p1.first - 60, p1.second - 150}, {12, 18}, 10, 40ms));
    auto [boxed, shot] =
        s.settled([&](const Image& p) { return selected_in(p, around_p1) > 60 && has_selection(p, panel); }, 20s);
    EXPECT_TRUE(boxed) << "the box selected nothing" << saved("box_select.png", shot);
    const Box clear = panel.button(kClearSelection);
    ASSERT_TRUE(s.click(clear.cx(), clear.cy()));
    auto [cleared, after] =
        s.settled([&](const Image& p) { return selected_in(p, around_p1) < 10 && !has_selection(p, panel); }, 20s);
    EXPECT_TRUE(cleared) << "Clear selection kept the selection" << saved("cleared.png", after);
    ASSERT_TRUE(s.click(box_mode.cx(), box_mode.cy()));
    progress("box select");
  }

  // A ball: placed, selected by a long press, marked as a trigger; its trigger sliders take clicks, and a drag
  // of the size slider's thumb grows the ball live and keeps it selected.
  const std::pair<int, int> ball{cx + 40, cy + 130};
  const Box around_ball{ball.first - 50, ball.second - 60, ball.first + 50, ball.second + 30};
  {
    const Box ball_mode = box_of(domino.edit_modes[1]);
    ASSERT_TRUE(click_changes(s, {ball_mode.cx(), ball_mode.cy()}, panel.card(), 200, "ball_mode"));
    const Panel balls(editor_layout(uint32_t(s.width()), uint32_t(s.height()), EditMode::Ball), editor);
    ASSERT_TRUE(click_changes(s, ball, around_ball, 150, "ball"));
    ASSERT_TRUE(s.long_press(ball.first, ball.second - 10));
    auto [selected, shot] = s.settled([&](const Image& p) { return has_selection(p, balls); }, 20s);
    ASSERT_TRUE(selected) << "the long press selected no ball" << saved("ball_selected.png", shot);

    const Box as_trigger = balls.control(kAsTrigger);
    ASSERT_TRUE(s.click(as_trigger.cx(), as_trigger.cy()));
    auto [marked, mark_shot] =
        s.settled([&](const Image& p) { return count_near(p, as_trigger, primary(), 8) > 40; }, 20s);
    EXPECT_TRUE(marked) << "As Trigger did not take" << saved("ball_trigger.png", mark_shot);
    for (const uint32_t slider : {kTriggerDirection, kTriggerSpeed}) {
      const Box bar = balls.control(slider);
      const Image before = s.settled().second;
      const int end = fill_end(before, bar);
      // A click on the far side of the value: a slider already near the click's value would not visibly move.
      const int at = end > bar.cx() ? bar.left + bar.width() / 5 : bar.right - bar.width() / 5;
      ASSERT_TRUE(s.click(at, bar.cy()));
      auto [moved, after] =
          s.settled([&](const Image& p) { return std::abs(fill_end(p, bar) - end) > bar.width() / 10; }, 10s);
      EXPECT_TRUE(moved) << "trigger slider " << slider << " ignored a click" << saved("trigger_slider.png", after);
      EXPECT_TRUE(has_selection(after, balls)) << "a click on trigger slider " << slider << " dropped the selection";
    }

    const Box size = balls.control(kBallSize);
    const Image before = s.settled().second;
    const int thumb = fill_end(before, size);
    ASSERT_TRUE(s.drag({thumb, size.cy()}, {6, 0}, 10, 40ms));
    // Two equal screens in a row can come while a loaded program has not yet read the whole drag: wait for the
    // end state itself.
    auto grown = [&](const Image& p) {
      return items_in(p, around_ball).pixels > items_in(before, around_ball).pixels + 30;
    };
    const Image after =
        s.settled([&](const Image& p) { return grown(p) && fill_end(p, size) > thumb + 30; }, 10s).second;
    EXPECT_TRUE(grown(after)) << "the size slider's drag did not grow the ball" << saved("ball_size.png", after);
    EXPECT_GT(fill_end(after, size), thumb + 30) << "the thumb jumped back" << saved("ball_size.png", after);
    EXPECT_TRUE(has_selection(after, balls))
        << "dragging the size slider dropped the selection" << saved("ball_size.png", after);
    progress("ball");
  }

  // A curve track: a drag in Track mode draws it and lays tiles along it; a long press on the ground beside its
  // line selects the track (one on a tile selects that tile alone), and the density slider relays it.
  const std::pair<int, int> t0{cx - 420, cy - 220}, t_step{7, 7};
  constexpr int kTrackSteps = 30;
  const Box along{t0.first - 30, t0.second - 60, t0.first + t_step.first * kTrackSteps + 30,
                  t0.second + t_step.second * kTrackSteps + 20};
  {
    const Box track_mode = box_of(domino.edit_modes[2]);
    ASSERT_TRUE(click_changes(s, {track_mode.cx(), track_mode.cy()}, panel.card(), 200, "track_mode"));
    const Panel tracks(editor_layout(uint32_t(s.width()), uint32_t(s.height()), EditMode::Track), editor);
    const Image before = s.settled().second;
    ASSERT_TRUE(s.drag(t0, t_step, kTrackSteps, 40ms));
    auto [laid, after] = s.settled(
        [&](const Image& p) { return items_in(p, along).pixels > items_in(before, along).pixels + 400; }, 20s);
    EXPECT_TRUE(laid) << "the drag laid no track" << saved("track.png", after);
    if (laid) {
      // Just off the line towards the camera, clear of the standing tiles.
      const std::pair<int, int> mid{t0.first + t_step.first * kTrackSteps / 2 - 14,
                                    t0.second + t_step.second * kTrackSteps / 2 + 10};
      ASSERT_TRUE(s.long_press(mid.first, mid.second));
      // The tiles hide the track's line; the panel tells that something is selected.
      auto [picked, shot] = s.settled([&](const Image& p) { return has_selection(p, tracks); }, 20s);
      EXPECT_TRUE(picked) << "the long press selected no track" << saved("track_selected.png", shot);
      const Box density = tracks.control(kTrackDensity);
      EXPECT_TRUE(click_changes(s, {density.right - density.width() / 10, density.cy()}, along, 200, "track_density"));
    }
    progress("track");
  }

  // Named, the scene asks before it leaves: Escape (Cancel) stays, the question's Save stores it and goes home.
  // Opened again and left unchanged, it leaves without a question.
  {
    const Box field = box_of(domino.scene_name), save = box_of(domino.save), home_button = box_of(domino.home);
    ASSERT_TRUE(s.click(field.cx(), field.cy()));
    // Typed keys go to the focused field: wait for its focus frame.
    const kgui::Color focus_frame = kgui::Color::lerp(theme().pri_color, theme().base_color.fg, 0.2f);
    auto [focused, focus_shot] =
        s.settled([&](const Image& p) { return count_near(p, field, focus_frame, 12) > field.width(); }, 10s);
    ASSERT_TRUE(focused) << "a click on the name field did not focus it" << saved("name_focus.png", focus_shot);
    ASSERT_TRUE(s.type("Journey"));
    s.settled();
    Box dialog_save;
    auto asks = [&](const Image& p) {
      for (const Box& b : blobs(p, primary(), 200))
        if (b.top > save.bottom && b.width() > 20 && b.height() > 15 && b.height() < 60) {
          dialog_save = b;
          return true;
        }
      return false;
    };
    ASSERT_TRUE(s.click(home_button.cx(), home_button.cy()));
    auto [asked, question] = s.settled(asks, 20s);
    ASSERT_TRUE(asked) << "leaving a changed scene asked nothing" << saved("leave_question.png", question);
    ASSERT_TRUE(s.keys("Escape"));
    auto [stayed, editor_again] =
        s.settled([&](const Image& p) { return !asks(p) && near(p, save.left + 3, save.cy(), primary()); }, 20s);
    EXPECT_TRUE(stayed) << "Escape did not cancel leaving" << saved("leave_cancelled.png", editor_again);
    ASSERT_TRUE(s.click(home_button.cx(), home_button.cy()));
    ASSERT_TRUE(s.settled(asks, 20s).first);
    ASSERT_TRUE(s.click(dialog_save.cx(), dialog_save.cy()));
    auto [listed, home] = s.settled([&](const Image& p) { return scene_tiles(p, 0).size() == 1; }, 30s);
    ASSERT_TRUE(listed) << "the saved scene is not listed" << saved("home_after.png", home);
    const SceneTile tile = scene_tiles(home, 0)[0];
    // The pencil stands right of the play button.
    ASSERT_TRUE(s.click(tile.play.right + int(std::lround(3 * scale())) + tile.play.width() / 2, tile.play.cy()));
    ASSERT_TRUE(s.settled([&](const Image& p) { return near(p, save.left + 3, save.cy(), primary()); }).first);
    ASSERT_TRUE(s.click(home_button.cx(), home_button.cy()));
    auto [left, home_again] = s.settled([&](const Image& p) { return scene_tiles(p, 0).size() == 1; }, 30s);
    EXPECT_TRUE(left) << "leaving an unchanged scene did not go home" << saved("leave_unchanged.png", home_again);
    progress("saved and left");
  }

  EXPECT_EQ(finish(*run), std::optional<int>(0)) << run->game->output();
  expect_clean_log(run->game->output());

  // What the run left: the origin tile, the first place's two tiles and the ball with its trigger mark, whose
  // sliders moved; one curve track.
  const SceneRows rows = stored_scenes(prefs());
  ASSERT_EQ(rows.scenes.size(), 1u);
  const SceneLayout& scene = rows.scenes[0].scene;
  EXPECT_EQ(scene.name, "Journey");
  EXPECT_EQ(scene.tiles.size(), 3u);
  EXPECT_EQ(std::count_if(scene.tiles.begin(), scene.tiles.end(),
                          [](const DominoTile& t) { return t.pos_xz == glm::vec2(0, 0) && t.height == 0; }),
            1)
      << "no tile at the origin";
  // Heights are where the world left the tiles: the ground's within a hair of 0, the upper one a tile height up.
  const float tile_height = scene.tile_size[1];
  EXPECT_EQ(std::count_if(scene.tiles.begin(), scene.tiles.end(),
                          [&](const DominoTile& t) { return std::abs(t.height - tile_height) < tile_height / 10; }),
            1)
      << "not one tile on the second height layer:" << [&] {
           std::string all;
           for (const DominoTile& t : scene.tiles)
             all += fmt::format(" ({}, {}) at {}", t.pos_xz.x, t.pos_xz.y, t.height);
           return all;
         }();
  ASSERT_EQ(scene.balls.size(), 1u);
  EXPECT_GT(scene.balls[0].radius, DominoBall{}.radius) << "the size slider's drag was not kept";
  EXPECT_EQ(scene.curve_tracks.size(), 1u);
  ASSERT_EQ(scene.triggers.size(), 1u);
  EXPECT_EQ(scene.triggers[0].target, (TriggerTarget{TriggerTarget::Ball{0}}));
  EXPECT_TRUE(scene.triggers[0].ball_angle.has_value()) << "the direction slider's click was not stored";
  EXPECT_TRUE(scene.triggers[0].ball_speed.has_value()) << "the speed slider's click was not stored";
}

// A tap that places a tile drops the long-pressed tile's selection: its highlight goes, and Delete has nothing to
// delete. A curve track's new density, undone with Ctrl+Z, leaves the track as it was: its tiles, the slider, and
// what Save stores and play lays.
TEST_F(JourneyEditor, APlacementDropsTheSelectionAndAnUndoneTrackDensityIsNotSaved) {
  std::optional<Run> run = start();
  ASSERT_TRUE(run);
  Session& s = run->s;
  ASSERT_NO_FATAL_FAILURE(make_tall(s));
  const EditorLayout domino = editor_layout(uint32_t(s.width()), uint32_t(s.height()));
  const std::optional<Image> opened = open_new_scene(s, domino);
  ASSERT_TRUE(opened);
  const Image& editor = *opened;
  const Panel panel(domino, editor);
  const int cx = s.width() / 2, cy = s.height() / 2;

  {
    const Box origin{cx - 60, cy - 80, cx + 60, cy + 40};
    const std::pair<int, int> spot{cx - 150, cy + 70};
    const Box around_spot{spot.first - 40, spot.second - 110, spot.first + 40, spot.second + 20};
    ASSERT_TRUE(s.long_press(cx, cy - 20));
    auto [selected, shot] =
        s.settled([&](const Image& p) { return selected_in(p, origin) > 30 && has_selection(p, panel); }, 20s);
    ASSERT_TRUE(selected) << "the long press selected nothing" << saved("origin_selected.png", shot);
    ASSERT_TRUE(s.click(spot.first, spot.second));
    auto [placed, after] = s.settled(
        [&](const Image& p) { return items_in(p, around_spot).pixels > 150 && !has_selection(p, panel); }, 20s);
    EXPECT_TRUE(placed) << "placing kept the selection" << saved("placed.png", after);
    EXPECT_LT(selected_in(after, origin), 10) << "the old tile stayed highlighted" << saved("placed.png", after);
    // Nothing to delete. The editor's jobs run in the order of the input, so once a tile placed after the key
    // shows, a deletion would have shown too.
    ASSERT_TRUE(s.keys("Delete"));
    const std::pair<int, int> next{cx - 60, cy + 110};
    ASSERT_TRUE(click_changes(s, next, {next.first - 40, next.second - 80, next.first + 40, next.second + 20}, 150,
                              "placed_after_delete"));
    const Image kept = s.settled().second;
    EXPECT_GT(items_in(kept, origin).pixels, 150) << "Delete removed the old tile" << saved("kept.png", kept);
    EXPECT_GT(items_in(kept, around_spot).pixels, 150) << "Delete removed the new tile" << saved("kept.png", kept);
    progress("placing cleared the selection");
  }

  {
    const Box track_mode = box_of(domino.edit_modes[2]);
    ASSERT_TRUE(click_changes(s, {track_mode.cx(), track_mode.cy()}, panel.card(), 200, "track_mode"));
    const Panel tracks(editor_layout(uint32_t(s.width()), uint32_t(s.height()), EditMode::Track), editor);
    const std::pair<int, int> t0{cx - 420, cy - 220}, t_step{7, 7};
    constexpr int kSteps = 30;
    const Box along{t0.first - 30, t0.second - 60, t0.first + t_step.first * kSteps + 30,
                    t0.second + t_step.second * kSteps + 20};
    const Image empty = s.settled().second;
    ASSERT_TRUE(s.drag(t0, t_step, kSteps, 40ms));
    auto [laid, track] =
        s.settled([&](const Image& p) { return items_in(p, along).pixels > items_in(empty, along).pixels + 400; }, 20s);
    ASSERT_TRUE(laid) << "the drag laid no track" << saved("density_track.png", track);
    ASSERT_TRUE(s.long_press(t0.first + t_step.first * kSteps / 2 - 14, t0.second + t_step.second * kSteps / 2 + 10));
    auto [picked, dense] = s.settled([&](const Image& p) { return has_selection(p, tracks); }, 20s);
    ASSERT_TRUE(picked) << "the long press selected no track" << saved("density_selected.png", dense);

    const Box density = tracks.control(kTrackDensity);
    const int thumb = fill_end(dense, density);
    const int dense_items = items_in(dense, along).pixels;
    // A press and release far along the slider: its value while held, then the relay at the release, as at the
    // end of a drag.
    ASSERT_TRUE(s.click(density.right - density.width() / 4, density.cy()));
    auto [sparse, relaid] = s.settled(
        [&](const Image& p) {
          return items_in(p, along).pixels < dense_items * 2 / 3 && fill_end(p, density) > thumb + 40;
        },
        20s);
    ASSERT_TRUE(sparse) << "the density slider did not relay the track" << saved("density_relaid.png", relaid);

    ASSERT_TRUE(s.keys("ctrl+z"));
    auto [undone, back] = s.settled(
        [&](const Image& p) { return std::abs(items_in(p, along).pixels - dense_items) < dense_items / 10; }, 20s);
    EXPECT_TRUE(undone) << "Ctrl+Z did not bring the tiles back" << saved("density_undone.png", back);
    EXPECT_LT(std::abs(fill_end(back, density) - thumb), 4)
        << "the slider keeps the undone density" << saved("density_undone.png", back);

    const Box save = box_of(domino.save);
    ASSERT_TRUE(s.click(save.cx(), save.cy()));
    auto [stored, toast] = s.wait_for([&](const Image& p) { return !blobs(p, kToastGreen, 200).empty(); }, 20s);
    EXPECT_TRUE(stored) << "no toast for the save" << saved("density_saved.png", toast);
    progress("undone track density saved");
  }

  EXPECT_EQ(finish(*run), std::optional<int>(0)) << run->game->output();
  expect_clean_log(run->game->output());
  const SceneRows rows = stored_scenes(prefs());
  ASSERT_EQ(rows.scenes.size(), 1u);
  const SceneLayout& scene = rows.scenes[0].scene;
  EXPECT_EQ(scene.tiles.size(), 3u) << "the origin tile and the two placed ones";
  ASSERT_EQ(scene.curve_tracks.size(), 1u);
  const SceneLayout fresh = SceneLayout::create();
  EXPECT_EQ(scene.curve_tracks[0].spacing, fresh.curve_spacing) << "the undone density was saved";
  EXPECT_EQ(scene.curve_tracks[0].angle_offset, fresh.curve_angle_offset);
  // Play lays the track at that spacing: as many tiles as the editor showed before the drag.
  const GameResult<SceneLayout> played = gui::scene_to_play(scene);
  ASSERT_TRUE(played) << played.error().text();
  const auto laid = curve_tiles(scene.curve_tracks[0].path, fresh.curve_spacing, fresh.curve_angle_offset);
  ASSERT_TRUE(laid);
  EXPECT_EQ(played->tiles.size(), 3u + laid->size());
}

// Drags read late. In Track mode the pointer is pressed, moved and released by one xdotool run while the
// program's main thread is held from just after the press until 450 ms after it, its UI timer running on, so
// that the long-press timeout falls due while the first move waits unread; the next move comes at 600 ms, after
// the program has read what waited. A press whose pointer left it at 150 ms is a drag and draws a track (the
// drag starts with the second move); one held still for 350 ms before it moved is a long press and draws none.
TEST_F(JourneyEditor, APressIsADragOrALongPressByWhenThePointerMovedHoweverLateItIsRead) {
  std::optional<Run> run = start();
  ASSERT_TRUE(run);
  Session& s = run->s;
  const EditorLayout domino = editor_layout(uint32_t(s.width()), uint32_t(s.height()));
  const std::optional<Image> editor = open_new_scene(s, domino);
  ASSERT_TRUE(editor);
  const Panel panel(domino, *editor);
  const Box track_mode = panel.place(domino.edit_modes[2]);
  // Track mode shows its own section in the panel.
  ASSERT_TRUE(click_changes(s, {track_mode.cx(), track_mode.cy()}, panel.card(), 200, "late_track_mode"));

  struct Case {
    const char* name;
    std::chrono::milliseconds first_move;
    bool draws;
  };
  const Case cases[] = {{"moved_at_150ms", 150ms, true}, {"held_still_350ms", 350ms, false}};
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows apart, left of the panel and clear of the origin's tile: steps of (10, 4) pixels, the second at
    // 600 ms, then 11 more 40 ms apart, the release where they end.
    const int x0 = s.width() / 2 - 330, y0 = s.height() / 2 - 180 + 150 * row++;
    std::string gesture = fmt::format("mousemove {} {} mousedown 1 sleep {:.3f}", s.rect().x + x0, s.rect().y + y0,
                                      double(c.first_move.count()) / 1000);
    for (int i = 1; i <= 13; ++i) {
      gesture += fmt::format(" mousemove {} {} sleep {:.3f}", s.rect().x + x0 + 10 * i, s.rect().y + y0 + 4 * i,
                             i == 1 ? double((600ms - c.first_move).count()) / 1000 : 0.04);
    }
    gesture += fmt::format(" mouseup 1 mousemove {} {}", s.rect().x + 2, s.rect().y + s.height() - 3);
    // Past the press, clear of where a long press leaves its marker.
    const Box path{x0 + 25, y0 - 40, x0 + 150, y0 + 70};
    const Image before = s.settled().second;
    std::thread hand([&] { EXPECT_TRUE(xdotool(x.name(), gesture)); });
    std::this_thread::sleep_for(100ms);
    const bool held = run->game->hold_main_thread(350ms);
    hand.join();
    ASSERT_TRUE(held) << "the main thread could not be held";
    auto more = [&](const Image& p) { return items_in(p, path).pixels - items_in(before, path).pixels; };
    auto [judged, after] = s.settled([&](const Image& p) { return c.draws ? more(p) > 300 : more(p) < 50; }, 20s);
    EXPECT_TRUE(judged) << (c.draws ? "the late drag drew no track" : "the late long press drew a track") << " ("
                        << more(after) << " more item pixels)" << saved(std::string("late_") + c.name + ".png", after);
  }
  EXPECT_EQ(finish(*run), 0);
}

}  // namespace knockrow::journey_editor_test
