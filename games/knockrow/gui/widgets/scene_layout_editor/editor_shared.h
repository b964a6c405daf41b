#pragma once

// EditorShared: everything the scene editor's parts share: the scene being edited, the placement settings
// the side panel controls, the selection, the curve-track records, the undo history, the modified flag, the
// panel's event source and the queue of world-changing jobs. The widget, the panel's callbacks and the
// editor's jobs each hold a reference.
//
//   auto shared = std::make_shared<EditorShared>(open_editor_scene(std::nullopt), node);
//   { auto st = shared->state.lock(); st->direction = 0.5f; }       // short sections, never across a wait
//   shared->pannel_events.emit(PannelEvent{PannelEvent::Direction{0.5f}});   // after releasing the lock
//
// The world itself (bodies and poses) lives in the editor's Game. `scene` is the scene as opened (curve
// tracks' tiles appended to its tile list) plus the values the panel edits in place.
//
// Locks: `state`'s TinyLock is never held together with the world's AsyncLock nor across a suspension.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "games/knockrow/gui/widgets/scene_layout_editor/edit_history.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_jobs.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_source.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_types.h"
#include "games/knockrow/types/scene_layout.h"
#include "kgui/ui/ui_node/ui_node.h"
#include "klib/event/task_event.h"
#include "klib/sync/locks/tiny_lock.h"

namespace knockrow::gui {

// A scene made ready for editing: track ids assigned, track tiles appended to the tile list, one TrackEdit
// per track in the scene's order.
struct OpenedScene {
  std::optional<uint64_t> row;
  SceneLayout scene;
  std::vector<TrackEdit> tracks;
};

// No source: a new scene with one tile at the origin. A track whose path cannot be laid (non-finite points,
// more tiles than one track or the scene may have) opens with no tiles, keeps its record, and is logged.
OpenedScene open_editor_scene(std::optional<EditorSource> source);

struct EditorState {
  std::optional<uint64_t> row_id;
  std::optional<std::size_t> selected_track;
  SceneLayout scene;
  EditHistory history;
  std::vector<TrackEdit> tracks;
  std::vector<BodyKey> selection;
  std::optional<SelectedItem> selected;
  float direction = 0;        // radians: yaw of new tiles and of the selection
  uint32_t height_layer = 0;  // new items stand on y = height_layer x tile height
  float ball_size = 0;
  // The panel's Track Density and Angle to Track: the selected track's values, else those of new tracks. A
  // change for the selected track waits here until the track is laid again with it.
  float track_spacing = 0;
  float track_angle = 0;
  float time_speed = 1.0f;
  bool modified = false;
  bool auto_height = false;
  bool pannel_collapsed = false;
  bool snap_grid = true;
  bool show_grid = true;
  bool box_select = false;
  EditMode edit_mode = EditMode::Domino;
};

class EditorShared {
 public:
  EditorShared(OpenedScene opened, kgui::UiNode node);

  klib::TinyLock<EditorState> state;
  const kgui::UiNode node;  // the editor's node: jobs schedule renders and post callbacks through it
  klib::TaskEvent<PannelEvent> pannel_events;
  EditorJobQueue jobs;

  void mark_modified() { state.lock()->modified = true; }
  // The player's new name for the scene (the panel's Scene Name field): renames and marks it modified.
  void rename_scene(std::string_view name);
};

}  // namespace knockrow::gui
