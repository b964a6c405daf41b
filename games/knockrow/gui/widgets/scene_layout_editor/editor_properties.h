#pragma once

// The values the side panel edits for the selection and for new items: the limits they are held to, and the
// jobs that carry them to the world. A Direction drag turns the selected tiles live and records its edits
// only when it ends; a turned track tile becomes a manual tile of its track, so laying the track again
// keeps the turn.
//
//   const float r = kBallSizeRange.clamp(0.2f);                    // 0.05
//   shared->jobs.enqueue(apply_to_selection_task(game, shared, keys, ApplyMode::Commit, 1.2f, 0.4f));
//
// The jobs take the world's lock and EditorShared's lock one after the other, never both.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <glm/vec3.hpp>

#include "games/knockrow/game_system/play_loop.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_shared.h"
#include "klib/task/future.h"

namespace knockrow::gui {

// A value held between `min` and `max`, which a slider runs linearly from `min` (x = 0) to `max` (x = 1).
struct LinearRange {
  float min = 0;
  float max = 1;
  float value_of(float x) const { return x * (max - min) + min; }
  float position_of(float value) const { return (value - min) / (max - min); }
  float clamp(float value) const { return std::clamp(value, min, max); }
};
inline constexpr LinearRange kTimeSpeedRange{0.1f, 10.0f};
inline constexpr LinearRange kTileThicknessRange{0.005f, 0.05f};
inline constexpr LinearRange kBallSizeRange{0.01f, 0.05f};  // the ball's radius
inline constexpr LinearRange kBallDensityRange{1.0f, 20.0f};
inline constexpr LinearRange kTriggerSpeedRange{0.1f, 2.0f};
// The slider's span; the spacing itself is held only above `min_track_spacing`.
inline constexpr LinearRange kTrackDensityRange{0.03f, 0.5f};
inline constexpr uint32_t kMaxTriggerIntervalMs = 2000;

// The closest tiles of a track may stand: never under 0.03, nor under a tile's width plus its thickness.
float min_track_spacing(const glm::vec3& tile_size);
// The grid's height for the height layer (layers are tile heights apart); none when the grid is hidden.
std::optional<float> grid_height(const EditorState& st);

// What a Direction change turns: the multi-selection, else the single selection when it is a tile.
std::vector<BodyKey> direction_targets(const EditorState& st);

enum class ApplyMode { Live, Commit };

// Turns every tile of `items` to `value` (radians about +y, position kept) and, in commit mode, records one
// SetDirection {key, old_value, value} per item, balls included.
klib::Future<void> apply_to_selection_task(GameHandles game, std::shared_ptr<EditorShared> shared,
                                           std::vector<BodyKey> items, ApplyMode mode, float value, float old_value);

// Turns one tile (a body already at that heading is left alone); a tile of a track takes its new pose into
// the track's records as a manual tile. Leaves the upload to the caller.
klib::Future<void> turn_tile(const GameHandles& game, EditorShared& shared, BodyKey key, float value);

klib::Future<void> resize_ball_task(GameHandles game, BodyKey key, float radius);

}  // namespace knockrow::gui
