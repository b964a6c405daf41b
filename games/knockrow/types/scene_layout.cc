/*
 * Creates scenes, hands out curve track ids and replaces trigger marks; both id methods step
 * through saturating_increment and never lower next_id.
 */
#include "games/knockrow/types/scene_layout.h"

#include <algorithm>
#include <limits>

namespace knockrow {

namespace {

uint32_t saturating_increment(uint32_t v) { return v == std::numeric_limits<uint32_t>::max() ? v : v + 1; }

}  // namespace

SceneLayout SceneLayout::create() {
  SceneLayout scene;
  scene.id = new_scene_id();
  scene.created_at = unix_millis_now();
  scene.modified_at = unix_millis_now();
  scene.accessed_at = unix_millis_now();
  return scene;
}

void SceneLayout::assign_track_ids() {
  uint32_t last = 0;
  // The largest id is found before any is given out, so ids 0, 5, 0 become 6, 5, 7.
  for (const CurveTrackData& track : curve_tracks) last = std::max(last, track.id);
  for (CurveTrackData& track : curve_tracks) {
    if (track.id != 0) continue;
    last = saturating_increment(last);
    track.id = last;
  }
  next_id = std::max(next_id, last);
}

uint32_t SceneLayout::take_next_track_id() {
  next_id = saturating_increment(next_id);
  return next_id;
}

void SceneLayout::remove_trigger(const TriggerTarget& target, std::optional<TriggerMark> mark) {
  // Erasing comes before the append, or a new mark with the same target would be erased as well.
  std::erase_if(triggers, [&](const TriggerMark& m) { return m.target == target; });
  if (mark) triggers.push_back(std::move(*mark));
}

}  // namespace knockrow
