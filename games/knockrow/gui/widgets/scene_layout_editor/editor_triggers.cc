/*
 * Works out which target the selection stands for, which mark it has and what the panel shows, and
 * commits mark changes. trigger_panel_of builds on selection_target and mark_of, so the panel and
 * the edits agree on the target.
 */
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_triggers.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace knockrow::gui {

std::optional<TriggerTarget> selection_target(const EditorState& st) {
  if (!st.selected) return std::nullopt;
  const BodyKey key = st.selected->key;
  if (key.kind == BodyKind::Ball) return TriggerTarget{TriggerTarget::Ball{key.id}};
  if (key.kind != BodyKind::Tile) return std::nullopt;
  for (const TrackEdit& track : st.tracks) {
    // The target takes the entry's sample index, not its place in the list: once sample 1 is
    // removed, the entry at place 1 can have index 2.
    const auto entry = std::ranges::find(track.tiles, key, &TrackTileEntry::key);
    if (entry != track.tiles.end()) return TriggerTarget{TriggerTarget::TrackTile{track.id, entry->index}};
  }
  return TriggerTarget{TriggerTarget::Tile{key.id}};
}

std::optional<TriggerMark> mark_of(const SceneLayout& scene, const TriggerTarget& target) {
  const auto it = std::ranges::find(scene.triggers, target, &TriggerMark::target);
  if (it == scene.triggers.end()) return std::nullopt;
  return *it;
}

TriggerMark default_mark(const TriggerTarget& target, float camera_yaw) {
  TriggerMark mark{target, true};
  if (std::holds_alternative<TriggerTarget::Ball>(target.value)) {
    // This equals pi - yaw, wrapped by atan2: yaw 0 gives atan2(0, -1) = pi, and yaw pi / 2 gives
    // pi / 2.
    mark.ball_angle = std::atan2(std::sin(camera_yaw), -std::cos(camera_yaw));
    mark.ball_speed = kDefaultBallLaunchSpeed;
  }
  return mark;
}

PannelEvent::Trigger trigger_panel_of(const EditorState& st) {
  PannelEvent::Trigger shown{false, false, false, 0.0f, kDefaultBallLaunchSpeed};
  const std::optional<TriggerTarget> target = selection_target(st);
  if (!target) return shown;
  shown.has_target = true;
  if (const std::optional<TriggerMark> mark = mark_of(st.scene, *target)) {
    shown.is_trigger = true;
    shown.reverse = !mark->forward;
    shown.ball_angle = mark->launch_angle();
    shown.ball_speed = mark->launch_speed();
  }
  return shown;
}

void commit_trigger(EditorState& st, const TriggerTarget& target, std::optional<TriggerMark> old_mark,
                    std::optional<TriggerMark> new_mark) {
  // Has to precede the push, which moves new_mark away. The old mark is recorded as given, so the
  // caller must read it before this call.
  st.scene.remove_trigger(target, new_mark);
  st.history.push(EditEntry{EditEntry::SetTrigger{target, std::move(old_mark), std::move(new_mark)}});
  st.modified = true;
}

void refresh_trigger_panel(EditorShared& shared) {
  // The guard is a temporary that ends with this statement, so listeners run without the state
  // locked.
  const PannelEvent::Trigger shown = trigger_panel_of(*shared.state.lock());
  shared.pannel_events.emit(PannelEvent{shown});
}

}  // namespace knockrow::gui
