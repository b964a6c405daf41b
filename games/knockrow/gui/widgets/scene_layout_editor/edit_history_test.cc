/*
 * Tests the history's cursor arithmetic alone, then the applying of entries against a real game
 * with a headless renderer. The apply tests make an edit directly on the world, build the matching
 * entry by hand, and run apply_edit_task on it without going through EditHistory. Snapshots of the
 * bodies taken around each step are then compared. Since the snapshots use try_lock, a step must
 * have finished before one is taken.
 */
#include "games/knockrow/gui/widgets/scene_layout_editor/edit_history.h"

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "games/knockrow/game_system/game.h"
#include "games/knockrow/game_system/headless_renderer.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/edit_apply.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_shared.h"
#include "klib/task/task.h"
#include "klib/testing/eventually.h"

namespace knockrow::gui {
namespace {

// The new value serves as a label, by which turned_to tells the entries apart.
EditEntry turn(float to) { return EditEntry{EditEntry::SetDirection{BodyKey::tile(0), 0.0f, to}}; }
float turned_to(const EditEntry& e) { return std::get<EditEntry::SetDirection>(e.value).new_value; }

TEST(EditHistory, KeepsTheNewest128EntriesWithTheCursorAtTheEnd) {
  EditHistory h;
  // Of the entries 0 to 129 the first two are trimmed, so place 0 holds entry 2 and place 127
  // holds entry 129.
  for (int i = 0; i < 130; ++i) h.push(turn(static_cast<float>(i)));
  EXPECT_EQ(h.size(), 128u);
  EXPECT_EQ(h.cursor(), 128u);
  EXPECT_EQ(turned_to(h.at(0)), 2.0f);
  EXPECT_EQ(turned_to(h.at(127)), 129.0f);
}

TEST(EditHistory, APushAfterAnUndoDropsWhatWasUndone) {
  EditHistory h;
  EXPECT_FALSE(h.step_back().has_value());
  h.push(turn(1));
  h.push(turn(2));
  ASSERT_EQ(turned_to(*h.step_back()), 2.0f);
  // The cursor stands at 1 here, so this push cuts off entry 2 and leaves the history as 1, 3 with
  // nothing to redo.
  h.push(turn(3));
  EXPECT_EQ(h.size(), 2u);
  EXPECT_FALSE(h.step_forward().has_value());
  EXPECT_EQ(turned_to(*h.step_back()), 3.0f);
  EXPECT_EQ(turned_to(*h.step_back()), 1.0f);
  EXPECT_FALSE(h.step_back().has_value());
  EXPECT_EQ(turned_to(*h.step_forward()), 1.0f);
  EXPECT_EQ(h.cursor(), 1u);
}

// A world of a few tiles and a ball, its editor state and the renderer its changes reach.
struct EditWorld {
  // The renderer is set by its member initializer before this body runs, so the game can take it
  // although it is assigned here. Game and editor state are opened from the same scene and start
  // out in agreement.
  EditWorld() {
    SceneLayout scene;
    scene.tiles = {DominoTile{{0.0f, 0.0f}}, DominoTile{{0.1f, 0.0f}}, DominoTile{{0.2f, 0.0f}}};
    scene.balls = {DominoBall{{0.0f, 0.3f}, 0.0f, 0.02f}};
    game = std::make_unique<Game>(scene, renderer);
    shared = std::make_shared<EditorShared>(open_editor_scene(EditorSource{1, scene}), kgui::UiNode::create());
  }

  void run(klib::Future<void> f) { klib::AppRuntime::block_on(std::move(f)); }
  void apply(const EditEntry& e, EditStep step) { run(apply_edit_task(game->shared_handles(), shared, e, step)); }
  // Changes the world directly, as the editing tool would.
  void edit(const std::function<void(GameSystem&)>& change) {
    {
      // Expects the world to be free: the result is dereferenced unchecked, once for the optional
      // guard and once for the system behind it. The block releases the guard before the upload.
      auto system = game->world()->try_lock();
      change(**system);
    }
    run(upload_world_changes(game->shared_handles()));
  }

  struct Pose {
    glm::vec3 t;
    glm::quat r;
  };
  // Copies the poses, keyed by the body's user data, so a snapshot stays valid while the world
  // changes afterwards.
  std::map<uint64_t, Pose> bodies() {
    std::map<uint64_t, Pose> out;
    auto system = game->world()->try_lock();
    (*system)->world().for_each_body([&](const BodyView& b) {
      out[b.user_data()] = {b.pose().translation, b.pose().rotation};
    });
    return out;
  }
  std::vector<uint32_t> track_ids() {
    std::vector<uint32_t> ids;
    for (const TrackEdit& t : shared->state.lock()->tracks) ids.push_back(t.id);
    return ids;
  }

  std::shared_ptr<HeadlessRenderer> renderer = std::make_shared<HeadlessRenderer>();
  std::unique_ptr<Game> game;
  std::shared_ptr<EditorShared> shared;
};

// Compares two snapshots body by body. With equal sizes, finding each key of one in the other
// proves that the key sets are the same. An ASSERT in here leaves this helper and not the calling
// test.
void expect_same(const std::map<uint64_t, EditWorld::Pose>& a, const std::map<uint64_t, EditWorld::Pose>& b,
                 const std::string& when) {
  ASSERT_EQ(a.size(), b.size()) << when;
  for (const auto& [key, pose] : a) {
    ASSERT_TRUE(b.contains(key)) << when << ": body " << std::hex << key;
    const EditWorld::Pose& other = b.at(key);
    EXPECT_LT(glm::length(pose.t - other.t), 1e-5f) << when << ": body " << std::hex << key;
    // A quaternion and its negative are the same rotation, so the absolute dot product is compared
    // with 1.
    EXPECT_GT(std::fabs(glm::dot(pose.r, other.r)), 1.0f - 1e-6f) << when << ": body " << std::hex << key;
  }
}

TrackEdit track_of(uint32_t id, std::vector<TrackTileEntry> tiles) {
  TrackEdit t;
  t.id = id;
  t.tiles = std::move(tiles);
  return t;
}

// Each case performs an edit the way a tool would and returns its entry. Undo must then give the
// bodies from before the edit, and redo those from after it, under the same keys. The entry has to
// describe the edit exactly, old values included, or the comparison fails.
TEST(ApplyEdit, EveryWorldKindUndoneThenRedoneGivesBackTheSameBodies) {
  struct Case {
    std::string name;
    // Makes the edit on the world and returns the entry the tool would push.
    std::function<EditEntry(EditWorld&)> edit;
  };
  const DominoTile extra{{0.0f, -0.2f}, 0.3f, 0.0f};
  const std::vector<Case> cases = {
      {"add item",
       [&](EditWorld& w) {
         BodyKey key;
         // The key is known once the tile has been added, and the entry needs it to remove that
         // very body on undo.
         w.edit([&](GameSystem& s) { key = s.add_tile(extra); });
         return EditEntry{EditEntry::AddItem{extra, key}};
       }},
      {"remove item",
       [](EditWorld& w) {
         ItemState state;
         w.edit([&](GameSystem& s) {
           // The state is read before the removal, as the body is the source of what undo will
           // restore.
           state = *s.world().item_state(BodyKey::ball(0));
           s.remove_body(BodyKey::ball(0));
         });
         return EditEntry{EditEntry::RemoveItem{state, BodyKey::ball(0)}};
       }},
      {"set direction",
       [](EditWorld& w) {
         w.edit([](GameSystem& s) {
           BodyPose pose = s.world().body_of(BodyKey::tile(1))->pose();
           pose.rotation = yaw_rotation(0.7f);
           s.set_item_pose(BodyKey::tile(1), pose);
         });
         // The old value 0 matches the angle at which tile 1 was laid, which undo has to bring
         // back.
         return EditEntry{EditEntry::SetDirection{BodyKey::tile(1), 0.0f, 0.7f}};
       }},
      {"move group",
       [](EditWorld& w) {
         const glm::vec2 offset{0.05f, 0.1f};
         w.edit([&](GameSystem& s) {
           // Moves just the two tiles, while the entry below also lists the ball. The origins
           // there are the ground positions from the scene, so undo returns each tile to its
           // start.
           for (uint32_t id : {0u, 2u}) {
             BodyPose pose = s.world().body_of(BodyKey::tile(id))->pose();
             pose.translation += glm::vec3(offset.x, 0.0f, offset.y);
             s.set_item_pose(BodyKey::tile(id), pose);
           }
         });
         // The ball is no tile: the entry skips it.
         return EditEntry{EditEntry::MoveGroup{{BodyKey::tile(0), BodyKey::ball(0), BodyKey::tile(2)},
                                               {{0.0f, 0.0f}, {0.0f, 0.3f}, {0.2f, 0.0f}},
                                               offset}};
       }},
      {"add track",
       [&](EditWorld& w) {
         std::vector<TrackTileEntry> tiles;
         w.edit([&](GameSystem& s) {
           for (int i = 0; i < 3; ++i) {
             const DominoTile t{{0.5f, 0.05f * i}, 0.0f, 0.0f};
             tiles.push_back({s.add_tile(t), static_cast<uint64_t>(i), t});
           }
         });
         TrackEdit track = track_of(9, tiles);
         // The tool leaves both the bodies and the track record in place, so the test does the
         // same; index 0 is this track's place in the list.
         w.shared->state.lock()->tracks.push_back(track);
         return EditEntry{EditEntry::AddTrack{track, 0}};
       }},
      {"replace track",
       [&](EditWorld& w) {
         const TrackEdit old_track = track_of(
             4, {{BodyKey::tile(0), 0, DominoTile{{0.0f, 0.0f}}}, {BodyKey::tile(1), 1, DominoTile{{0.1f, 0.0f}}}});
         w.shared->state.lock()->tracks = {old_track};
         std::vector<TrackTileEntry> tiles;
         w.edit([&](GameSystem& s) {
           // The old tiles leave and one new tile comes, so the two tracks differ in keys as well
           // as in number of tiles. Undo has to bring back two bodies and take away one.
           for (const TrackTileEntry& t : old_track.tiles) s.remove_body(t.key);
           const DominoTile t{{-0.3f, 0.0f}, 0.2f, 0.0f};
           tiles.push_back({s.add_tile(t), 0, t});
         });
         TrackEdit new_track = track_of(4, tiles);
         w.shared->state.lock()->tracks = {new_track};
         return EditEntry{EditEntry::ReplaceTrack{old_track, new_track, 0}};
       }},
      {"remove track",
       [](EditWorld& w) {
         const TrackEdit track = track_of(3, {{BodyKey::tile(2), 0, DominoTile{{0.2f, 0.0f}}}});
         // An empty track 1 stands in front, so the entry's index 1 is a real position after
         // another track.
         w.shared->state.lock()->tracks = {track_of(1, {}), track};
         w.edit([&](GameSystem& s) { s.remove_body(BodyKey::tile(2)); });
         w.shared->state.lock()->tracks = {track_of(1, {})};
         return EditEntry{EditEntry::RemoveTrack{track, 1}};
       }},
  };
  for (const Case& c : cases) {
    // A fresh world for each case, so that no edit sees the bodies or tracks of the one before.
    EditWorld w;
    const auto before = w.bodies();
    const EditEntry entry = c.edit(w);
    const auto after = w.bodies();
    const std::vector<uint32_t> tracks_after = w.track_ids();

    w.apply(entry, EditStep::Undo);
    expect_same(before, w.bodies(), c.name + ", undone");
    EXPECT_TRUE(w.shared->state.lock()->modified) << c.name;
    // Cleared so that the check after redo sees the mark made by redo and not the one left by
    // undo.
    w.shared->state.lock()->modified = false;
    w.apply(entry, EditStep::Redo);
    expect_same(after, w.bodies(), c.name + ", redone");
    EXPECT_EQ(w.track_ids(), tracks_after) << c.name;
    EXPECT_TRUE(w.shared->state.lock()->modified) << c.name;
    // Both steps handed their records to the renderer.
    EXPECT_GE(w.renderer->state().apply_calls, 3u) << c.name;
  }
}

TEST(ApplyEdit, UndoingATrackRestoresItsRecordAtItsPlace) {
  EditWorld w;
  const TrackEdit a = track_of(1, {}), b = track_of(2, {{BodyKey::tile(1), 0, DominoTile{{0.1f, 0.0f}}}}),
                  c = track_of(3, {});
  // Starts in the state after the removal: track 2 is missing between 1 and 3, and its tile is
  // taken out of the world just below. Undo must insert at index 1, giving 1, 2, 3, where
  // appending would give 1, 3, 2.
  w.shared->state.lock()->tracks = {a, c};
  w.edit([](GameSystem& s) { s.remove_body(BodyKey::tile(1)); });
  const EditEntry removed{EditEntry::RemoveTrack{b, 1}};
  w.apply(removed, EditStep::Undo);
  EXPECT_EQ(w.track_ids(), (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_TRUE(w.bodies().contains(BodyKey::tile(1).user_data()));
  w.apply(removed, EditStep::Redo);
  EXPECT_EQ(w.track_ids(), (std::vector<uint32_t>{1, 3}));
}

TEST(ApplyEdit, SetDirectionTellsThePanelAndTurnsOnlyTiles) {
  EditWorld w;
  std::vector<float> shown;
  auto handle = w.shared->pannel_events.add_listener([&](const PannelEvent& e) {
    if (const auto* d = std::get_if<PannelEvent::Direction>(&e.value)) shown.push_back(d->value);
  });
  const auto before = w.bodies();
  // The panel is told 0.9 although the key names a ball, whose body must stay as it was.
  w.apply(EditEntry{EditEntry::SetDirection{BodyKey::ball(0), 0.2f, 0.9f}}, EditStep::Redo);
  expect_same(before, w.bodies(), "a ball's direction");
  // Undo picks the entry's old value, so the tile turns to 0.2 and the panel hears 0.2 after the
  // earlier 0.9.
  w.apply(EditEntry{EditEntry::SetDirection{BodyKey::tile(0), 0.2f, 0.9f}}, EditStep::Undo);
  EXPECT_NEAR(yaw_of(w.bodies().at(BodyKey::tile(0).user_data()).r), 0.2f, 1e-5f);
  EXPECT_EQ(w.shared->state.lock()->direction, 0.2f);
  EXPECT_EQ(shown, (std::vector<float>{0.9f, 0.2f}));
}

// Presses of undo and redo queue their jobs faster than they run: the queue applies them in the order
// pressed, so the world ends as the history's cursor says.
TEST(ApplyEdit, AStormOfUndoAndRedoEndsWithTheWorldTheHistorySays) {
  EditWorld w;
  std::vector<EditEntry> entries;
  for (int i = 0; i < 12; ++i) {
    const DominoTile t{{-0.5f + 0.05f * i, 0.5f}, 0.0f, 0.0f};
    BodyKey key;
    w.edit([&](GameSystem& s) { key = s.add_tile(t); });
    entries.push_back(EditEntry{EditEntry::AddItem{t, key}});
  }
  // Plays the part of the history's cursor. The presses take it from 12 to 7, 8, 6, 9, 3, 4 and
  // finally 3, so it stays within the list and entries 0 to 2 should remain in the world.
  std::size_t cursor = entries.size();
  const std::vector<int> presses = {-1, -1, -1, -1, -1, +1, -1, -1, +1, +1, +1, -1, -1, -1, -1, -1, -1, +1, -1};
  for (int p : presses) {
    if (p < 0) {
      // Undo moves the cursor before using the entry and redo after, as step_back and step_forward
      // do.
      --cursor;
      w.shared->jobs.enqueue(apply_edit_task(w.game->shared_handles(), w.shared, entries[cursor], EditStep::Undo));
    } else {
      w.shared->jobs.enqueue(apply_edit_task(w.game->shared_handles(), w.shared, entries[cursor], EditStep::Redo));
      ++cursor;
    }
  }
  // Enqueuing returns before the jobs are done, so the snapshot below has to wait until the queue
  // is idle.
  ASSERT_TRUE(klib::testing::eventually([&] { return w.shared->jobs.idle(); }));
  const auto bodies = w.bodies();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const BodyKey key = std::get<EditEntry::AddItem>(entries[i].value).key;
    // Checked in both directions: entries below the cursor must have their body, and those from it
    // upward must not.
    EXPECT_EQ(bodies.contains(key.user_data()), i < cursor) << "entry " << i;
  }
}

}  // namespace
}  // namespace knockrow::gui
