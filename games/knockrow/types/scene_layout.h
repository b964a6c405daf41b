#pragma once

// One scene of the game: explicit tiles, balls, curve tracks, trigger marks, the saved camera, the
// scene-wide settings new items take their sizes from, and its bookkeeping. Plain values: copying a
// scene copies every list; whoever shares one between threads guards it with its own lock.
//
// Units: lengths in metres, angles in radians, timestamps in Unix milliseconds. The ground is the plane
// y = 0 with +y up; a ground position is (x, z), held in a vec2 as (x, y).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "games/knockrow/types/scene_id.h"

namespace knockrow {

struct DominoTile {
  glm::vec2 pos_xz{0.0f, 0.0f};  // ground position of the tile's centre
  float direction = 0.0f;        // heading: rotation about +y
  float height = 0.0f;           // height of the tile's base above the ground

  friend bool operator==(const DominoTile&, const DominoTile&) = default;
};

struct DominoBall {
  glm::vec2 pos_xz{0.0f, 0.0f};  // ground position of the ball's centre
  float height = 0.0f;           // height of the ball's lowest point above the ground
  float radius = 0.025f;

  friend bool operator==(const DominoBall&, const DominoBall&) = default;
};

// A generated track tile that the player moved or turned: it stands in for the generated tile at
// `index` of the track's sequence.
struct CurveManualTile {
  uint64_t index = 0;
  DominoTile tile;

  friend bool operator==(const CurveManualTile&, const CurveManualTile&) = default;
};

// A drawn path along which tiles are laid (see expanded_tiles in scene_layout_tiles.h).
struct CurveTrackData {
  uint32_t id = 0;                     // 0: not assigned yet (SceneLayout::assign_track_ids)
  std::vector<glm::vec2> path;         // the drawn ground points, in drawing order
  std::vector<glm::vec2> line;         // the polyline the editor shows; not read by tile generation
  float spacing = 0.04f;               // distance between consecutive tiles
  float angle_offset = 0.0f;           // added to every generated tile's direction
  std::vector<uint64_t> tile_indices;  // tiles kept among the explicit tiles; honoured while `manual` is empty
  std::vector<CurveManualTile> manual;
  std::vector<uint64_t> removed;  // generated positions the player deleted

  friend bool operator==(const CurveTrackData&, const CurveTrackData&) = default;
};

// What a trigger mark launches. Tile and Ball are positions in the scene's `tiles` and `balls`;
// TrackTile is a position in the generated sequence of the track with that id.
struct TriggerTarget {
  // No member initialisers: the variant must see these as default-constructible inside this class
  // (it value-initialises them to zero).
  struct Tile {
    uint32_t index;
    friend bool operator==(const Tile&, const Tile&) = default;
  };
  struct TrackTile {
    uint32_t track;
    uint64_t index;
    friend bool operator==(const TrackTile&, const TrackTile&) = default;
  };
  struct Ball {
    uint32_t index;
    friend bool operator==(const Ball&, const Ball&) = default;
  };

  std::variant<Tile, TrackTile, Ball> value;

  friend bool operator==(const TriggerTarget&, const TriggerTarget&) = default;
};

inline constexpr float kDefaultBallLaunchSpeed = 0.55f;

struct TriggerMark {
  TriggerTarget target;
  bool forward = false;             // a tile topples forward (true) or backward (false)
  uint32_t group = 0;               // launch order: ascending group, then list order
  std::optional<float> ball_angle;  // launch direction of a ball on the ground; absent means 0
  std::optional<float> ball_speed;  // launch speed of a ball; absent means kDefaultBallLaunchSpeed

  float launch_angle() const { return ball_angle.value_or(0.0f); }
  float launch_speed() const { return ball_speed.value_or(kDefaultBallLaunchSpeed); }

  friend bool operator==(const TriggerMark&, const TriggerMark&) = default;
};

struct CameraSettings {
  glm::vec3 pos{0.0f, 0.5f, 0.5f};
  float yaw = 0.0f;
  float pitch = 0.7853982f;  // pi / 4

  friend bool operator==(const CameraSettings&, const CameraSettings&) = default;
};

struct ExpandedTiles;
struct ExpandError;

// Field order is the order of the stored record.
struct SceneLayout {
  klib::IdV1 id;
  std::string name;
  uint64_t created_at = 0;
  uint64_t modified_at = 0;
  uint64_t accessed_at = 0;
  glm::vec3 gravity{0.0f, -9.81f, 0.0f};
  float scale = 1.0f;
  glm::vec3 tile_size{0.025f, 0.05f, 0.0125f};  // full extents: width (x), height (y), thickness (z)
  std::vector<DominoTile> tiles;
  float ball_radius = 0.025f;  // radius of a newly placed ball
  float ball_density = 4.0f;
  std::vector<DominoBall> balls;
  std::vector<CurveTrackData> curve_tracks;
  CameraSettings camera;
  float ambient_light = 0.6f;
  float main_light = 1.0f;
  float curve_spacing = 0.04f;      // spacing of a newly drawn track
  float curve_angle_offset = 0.0f;  // angle offset of a newly drawn track
  uint32_t next_id = 0;             // largest track id handed out so far
  std::vector<TriggerMark> triggers;
  uint32_t trigger_interval_ms = 0;  // pause between two launches of the Fire sequence

  // A new, empty scene: a fresh id, then the three timestamps set to now. (A default-constructed
  // SceneLayout has the same settings but a zero id and zero timestamps.)
  static SceneLayout create();

  // Gives every track whose id is 0 the next id after the largest one in use (saturating at
  // UINT32_MAX) and raises next_id to at least the largest id.
  void assign_track_ids();

  // The id for a newly drawn track: next_id + 1, saturating, which becomes the new next_id.
  uint32_t take_next_track_id();

  // Drops every mark of `target`, keeping the others in order, then appends `mark` when given.
  void remove_trigger(const TriggerTarget& target, std::optional<TriggerMark> mark);

  // Every tile of the scene: the explicit tiles, then each track's tiles in track order, with the map
  // from track tiles to their place in the list. Regenerates every track on each call. Fails when a
  // track's path cannot be laid out (see curve_tiles).
  std::expected<ExpandedTiles, ExpandError> expanded_tiles() const;

  friend bool operator==(const SceneLayout&, const SceneLayout&) = default;
};

// ---- Scene expansion (scene_layout_tiles.cc) ----

// Most tiles one curve track may produce. The spacing floor alone would let a single stored track ask
// for hundreds of thousands of bodies.
inline constexpr std::size_t kMaxTilesPerTrack = 10'000;
// Most tiles a scene's tracks may bring its tile list to: many tracks at the cap would still be more
// bodies than a world can hold.
inline constexpr std::size_t kMaxExpandedTiles = 100'000;

enum class TrackTilesError {
  NonFinitePoint,  // a path point has an infinite or NaN coordinate
  PathTooLong,     // the path's length is not a finite number
  TooManyTiles,    // the path would give more than kMaxTilesPerTrack tiles at its spacing
  SceneTooLarge,   // the track's tiles would take the scene past kMaxExpandedTiles
};
std::string_view track_tiles_error_text(TrackTilesError error);

// Lays tiles along a drawn path: drops crowded points, smooths the path, samples it every `spacing`
// (at least 0.0001) from its start, and turns each sample into a tile standing across the direction of
// travel, turned by `angle_offset`. No points give no tiles. All tiles have height 0.
std::expected<std::vector<DominoTile>, TrackTilesError> curve_tiles(std::span<const glm::vec2> points, float spacing,
                                                                    float angle_offset);

// One tile that belongs to a curve track.
struct TrackTileEntry {
  uint64_t track_tile_index = 0;  // position in the track's generated sequence (TrackTile::index)
  uint32_t track_id = 0;
  uint64_t tile_index = 0;  // position in ExpandedTiles::tiles

  friend bool operator==(const TrackTileEntry&, const TrackTileEntry&) = default;
};

struct ExpandedTiles {
  std::vector<DominoTile> tiles;
  std::vector<TrackTileEntry> track_tiles;  // in the order the tiles were produced

  // The tile a TrackTile target stands for; none for a removed tile or an index past the track's end.
  std::optional<uint64_t> tile_of(const TriggerTarget::TrackTile& target) const;
};

struct ExpandError {
  std::size_t track_position = 0;  // position of the failing track in curve_tracks
  uint32_t track_id = 0;
  TrackTilesError error = TrackTilesError::NonFinitePoint;

  std::string message() const;
};

}  // namespace knockrow
