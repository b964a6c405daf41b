#pragma once

// The scene editor's undo ring: every undoable edit pushes one EditEntry; undo steps the cursor back and
// applies the entry's reverse, redo steps it forward and applies the entry again.
//
//   auto st = shared->state.lock();
//   st->history.push(EditEntry{EditEntry::AddItem{tile, key}});      // drops whatever was undone
//   std::optional<EditEntry> e = st->history.step_back();            // the entry to reverse, cursor moved
//
// The history is plain data guarded by EditorShared's lock; applying an entry to the world is the editor's
// (edit_apply.h). At most `limit` entries are kept: the oldest goes first.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <variant>
#include <vector>

#include <glm/vec2.hpp>

#include "games/knockrow/gui/widgets/scene_layout_editor/editor_types.h"
#include "games/knockrow/physics/game_world.h"
#include "games/knockrow/types/scene_layout.h"

namespace knockrow::gui {

struct EditEntry {
  struct AddItem {  // tag 0: an item was placed
    ItemState state;
    BodyKey key;
  };
  struct RemoveItem {  // tag 1: one deleted item, as read back before its removal
    ItemState state;
    BodyKey key;
    // A curve track's tile: its entry goes back into the track (and out of `removed`) on undo.
    std::optional<TrackTileRecord> track_tile;
  };
  struct SetDirection {  // tag 2: one turned tile
    BodyKey key;
    float old_value = 0;
    float new_value = 0;
  };
  struct MoveGroup {  // tag 3: a group drag; item i started at origins[i]
    std::vector<BodyKey> ids;
    std::vector<glm::vec2> origins;
    glm::vec2 offset{0.0f};
    // The dragged track: its path, line and laid and manual tiles move with the bodies.
    std::optional<uint32_t> track_id;
  };
  struct AddTrack {  // tag 4
    TrackEdit track;
    std::size_t index = 0;
  };
  struct ReplaceTrack {  // tag 5
    TrackEdit old_track;
    TrackEdit new_track;
    std::size_t index = 0;
    // Marks on the old track's tiles that no longer name them once it is laid again (a track kept in its
    // stored form numbers its tiles by tile-list place): gone on redo, back on undo.
    std::vector<TriggerMark> dropped_marks;
  };
  struct RemoveTrack {  // tag 6
    TrackEdit track;
    std::size_t index = 0;
  };
  struct TileThickness {  // tag 7
    float old_value = 0;
    float new_value = 0;
  };
  struct SetTrigger {  // tag 8
    TriggerTarget target;
    std::optional<TriggerMark> old_mark;
    std::optional<TriggerMark> new_mark;
  };

  std::variant<AddItem, RemoveItem, SetDirection, MoveGroup, AddTrack, ReplaceTrack, RemoveTrack, TileThickness,
               SetTrigger>
      value;
};

class EditHistory {
 public:
  static constexpr std::size_t kLimit = 128;

  // Drops the undone entries (those at the cursor and above), appends `entry`, then trims.
  void push(EditEntry entry);
  // Drops the oldest entries while more than `limit` are kept; the cursor follows (not below 0).
  void trim();

  // Undo's step: the entry under the cursor after moving it back by one; none (and no move) at 0.
  std::optional<EditEntry> step_back();
  // Redo's step: the entry at the cursor, which then moves forward; none at the newest entry.
  std::optional<EditEntry> step_forward();

  std::size_t size() const { return entries_.size(); }
  std::size_t cursor() const { return cursor_; }
  const EditEntry& at(std::size_t i) const { return entries_[i]; }

 private:
  std::deque<EditEntry> entries_;
  std::size_t limit_ = kLimit;
  std::size_t cursor_ = 0;  // entries below it are applied
};

}  // namespace knockrow::gui
