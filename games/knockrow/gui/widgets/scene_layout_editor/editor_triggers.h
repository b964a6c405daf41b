#pragma once

// Trigger marks of the single selected item: which target it is marked under, the mark it has, the mark
// "As Trigger" gives it, what the panel shows, and the one commit step every mark change goes through (the
// scene's list, one SetTrigger edit, modified).
//
//   auto st = shared->state.lock();
//   const std::optional<TriggerTarget> target = selection_target(*st);   // none: no single selection
//   commit_trigger(*st, *target, old_mark, new_mark);
//
// A track tile is always marked through its track ({track id, sample index}), so its mark survives a relay.
// Plain functions over EditorState: the caller holds its lock.

#include <optional>

#include "games/knockrow/gui/widgets/scene_layout_editor/editor_shared.h"

namespace knockrow::gui {

// The target of the single selection: Ball, TrackTile for a tile of a track, else Tile; none without one.
std::optional<TriggerTarget> selection_target(const EditorState& st);
// The first mark of the scene with that target.
std::optional<TriggerMark> mark_of(const SceneLayout& scene, const TriggerTarget& target);
// "As Trigger": a ball launches away from the camera (yaw 0: angle pi) at the default speed; a tile falls
// forward.
TriggerMark default_mark(const TriggerTarget& target, float camera_yaw);
// What the panel shows for the single selection.
PannelEvent::Trigger trigger_panel_of(const EditorState& st);
// Replaces every mark of `target` by `new_mark` (none: removes them), records SetTrigger {old, new} and
// marks the scene modified.
void commit_trigger(EditorState& st, const TriggerTarget& target, std::optional<TriggerMark> old_mark,
                    std::optional<TriggerMark> new_mark);
// Emits trigger_panel_of for the current selection.
void refresh_trigger_panel(EditorShared& shared);

}  // namespace knockrow::gui
