#pragma once

// The small value types the scene editor's parts share: the edit mode, the editing form of a curve track,
// the single selection and the notifications the editor sends its side panel.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "games/knockrow/physics/body_key.h"
#include "games/knockrow/types/scene_layout.h"

namespace knockrow::gui {

inline constexpr uint32_t kOperationFailedText = 7;  // the toolkit's text "Operation failed"

// What a placing tap adds: tiles, balls, or (Track) nothing: taps and drags draw curve tracks.
enum class EditMode : uint8_t { Domino = 0, Ball = 1, Track = 2 };

// One laid tile of a curve track: its body, its position in the track's sample sequence and the pose it was
// laid with.
struct TrackTileEntry {
  BodyKey key;
  uint64_t index = 0;
  DominoTile tile;

  friend bool operator==(const TrackTileEntry&, const TrackTileEntry&) = default;
};

// The editing form of one CurveTrackData.
struct TrackEdit {
  std::vector<glm::vec2> path;  // the drawn ground points
  std::vector<glm::vec2> line;  // the sample points, drawn as the track's curve line
  std::vector<TrackTileEntry> tiles;
  std::unordered_map<uint64_t, DominoTile> manual;  // sample index -> pose that differs from the generated one
  std::unordered_set<uint64_t> removed;             // deleted samples, never laid again
  uint32_t id = 0;
  float spacing = 0.04f;
  float angle_offset = 0.0f;
  // Stored in the old form (tile indexes into the scene's tile list, no path laying): the save must write
  // it back without regenerating it from the path.
  bool legacy = false;

  friend bool operator==(const TrackEdit&, const TrackEdit&) = default;
};

// A deleted tile of a curve track, as it was in its track: enough to put it back.
struct TrackTileRecord {
  uint32_t track_id = 0;
  TrackTileEntry entry;
  std::optional<DominoTile> manual;  // its turned pose, when it had one

  friend bool operator==(const TrackTileRecord&, const TrackTileRecord&) = default;
};

// Moves every ground position of a track (path, line, laid and manual tiles) by `offset` (x, z).
inline void shift_track(TrackEdit& track, glm::vec2 offset) {
  for (glm::vec2& p : track.path) p += offset;
  for (glm::vec2& p : track.line) p += offset;
  for (TrackTileEntry& t : track.tiles) t.tile.pos_xz += offset;
  for (auto& [index, tile] : track.manual) tile.pos_xz += offset;
}

struct SelectedItem {
  BodyKey key;
  std::optional<glm::vec4> prior_color;
};

// Editor-to-panel notifications; the variant index is the event's kind (0-9).
struct PannelEvent {
  struct Camera {
    CameraSettings camera;
  };
  struct Direction {
    float value = 0;
  };
  struct EditMode {
    gui::EditMode mode = gui::EditMode::Domino;
  };
  struct HasSelection {
    bool value = false;
  };
  struct HeightLayer {
    uint32_t value = 0;
  };
  struct TrackSpacing {
    float value = 0;
  };
  struct TrackAngle {
    float value = 0;
  };
  struct BallSize {
    float value = 0;
  };
  struct TrackSelected {
    bool value = false;
  };
  struct Trigger {
    bool has_target = false;
    bool is_trigger = false;
    bool reverse = false;
    float ball_angle = 0;
    float ball_speed = 0;
  };

  std::variant<Camera, Direction, EditMode, HasSelection, HeightLayer, TrackSpacing, TrackAngle, BallSize,
               TrackSelected, Trigger>
      value;
};

}  // namespace knockrow::gui
