// Turning curve tracks into tiles: the full tile list of a scene.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "games/knockrow/types/scene_layout.h"
#include "games/spline_2d/path.h"

namespace knockrow {

namespace {

// A tile stands across the direction of travel: its heading is 3 pi / 2 minus the path's angle.
constexpr float kThreeHalvesPi = 4.712389f;

TrackTilesError from_path_error(spline_2d::PathError error) {
  switch (error) {
    case spline_2d::PathError::NonFinitePoint: return TrackTilesError::NonFinitePoint;
    case spline_2d::PathError::NonFiniteLength: return TrackTilesError::PathTooLong;
    case spline_2d::PathError::TooManySamples: return TrackTilesError::TooManyTiles;
  }
  return TrackTilesError::PathTooLong;
}

// Summed as sample_path sums it.
float polyline_length(std::span<const glm::vec2> points) {
  float total = 0.0f;
  for (std::size_t i = 1; i < points.size(); ++i) {
    const glm::vec2 d = points[i] - points[i - 1];
    total += std::sqrt(d.y * d.y + d.x * d.x);
  }
  return total;
}

// Appends the tiles of one track and their entries.
std::expected<void, TrackTilesError> expand_track(const CurveTrackData& track, std::size_t explicit_tiles,
                                                  ExpandedTiles& out) {
  // A track that keeps its tiles among the explicit tiles adds none; an index that names no explicit
  // tile is dropped, so such a target has no tile.
  if (!track.tile_indices.empty() && track.manual.empty()) {
    for (uint64_t k : track.tile_indices) {
      if (k < explicit_tiles) out.track_tiles.push_back({k, track.id, k});
    }
    return {};
  }

  auto generated = curve_tiles(track.path, track.spacing, track.angle_offset);
  if (!generated) return std::unexpected(generated.error());
  const std::size_t n = generated->size();

  // Only positions inside the sequence matter; a later manual entry for a position wins.
  std::vector<const DominoTile*> replacement(n, nullptr);
  for (const CurveManualTile& m : track.manual) {
    if (m.index < n) replacement[m.index] = &m.tile;
  }
  std::vector<bool> removed(n, false);
  for (uint64_t i : track.removed) {
    if (i < n) removed[i] = true;
  }

  const std::size_t kept = n - static_cast<std::size_t>(std::count(removed.begin(), removed.end(), true));
  if (out.tiles.size() + kept > kMaxExpandedTiles) return std::unexpected(TrackTilesError::SceneTooLarge);
  for (std::size_t i = 0; i < n; ++i) {
    if (removed[i]) continue;
    out.track_tiles.push_back({i, track.id, out.tiles.size()});
    out.tiles.push_back(replacement[i] ? *replacement[i] : (*generated)[i]);
  }
  return {};
}

}  // namespace

std::string_view track_tiles_error_text(TrackTilesError error) {
  switch (error) {
    case TrackTilesError::NonFinitePoint: return "curve track has a point that is not a finite number";
    case TrackTilesError::PathTooLong: return "curve track is too long: its length is not a finite number";
    case TrackTilesError::TooManyTiles: return "curve track would have more than 10000 tiles at its spacing";
    case TrackTilesError::SceneTooLarge: return "curve track would take the scene past 100000 tiles";
  }
  return "unknown curve track error";
}
static_assert(kMaxTilesPerTrack == 10'000 && kMaxExpandedTiles == 100'000, "keep the texts in step");

std::expected<std::vector<DominoTile>, TrackTilesError> curve_tiles(std::span<const glm::vec2> points, float spacing,
                                                                    float angle_offset) {
  std::vector<glm::vec2> kept(points.begin(), points.end());
  spline_2d::dedup_path_points(kept);
  const std::vector<glm::vec2> smooth = spline_2d::smooth_path(kept);

  // Refuse clearly oversized tracks before sampling them; the margin leaves the exact decision to the
  // sample count below, whatever rounding the walk accumulates.
  const float total = polyline_length(smooth);
  const float floor_spacing = std::fmax(spacing, spline_2d::kMinSampleSpacing);
  if (std::isfinite(total) && total / floor_spacing > 2.0f * static_cast<float>(kMaxTilesPerTrack)) {
    return std::unexpected(TrackTilesError::TooManyTiles);
  }

  auto sampled = spline_2d::sample_path(smooth, spacing);
  if (!sampled) return std::unexpected(from_path_error(sampled.error()));
  if (sampled->size() > kMaxTilesPerTrack) return std::unexpected(TrackTilesError::TooManyTiles);

  const std::vector<spline_2d::PathSample> samples = spline_2d::update_sample_angles(*sampled);
  std::vector<DominoTile> tiles;
  tiles.reserve(samples.size());
  for (const spline_2d::PathSample& s : samples) {
    tiles.push_back({{s.x, s.y}, (kThreeHalvesPi - s.angle) + angle_offset, 0.0f});
  }
  return tiles;
}

std::expected<ExpandedTiles, ExpandError> SceneLayout::expanded_tiles() const {
  ExpandedTiles out;
  out.tiles = tiles;
  for (std::size_t t = 0; t < curve_tracks.size(); ++t) {
    const CurveTrackData& track = curve_tracks[t];
    auto done = expand_track(track, tiles.size(), out);
    if (!done) return std::unexpected(ExpandError{t, track.id, done.error()});
  }
  return out;
}

std::optional<uint64_t> ExpandedTiles::tile_of(const TriggerTarget::TrackTile& target) const {
  for (const TrackTileEntry& e : track_tiles) {
    if (e.track_id == target.track && e.track_tile_index == target.index) return e.tile_index;
  }
  return std::nullopt;
}

std::string ExpandError::message() const {
  return fmt::format("curve track {} (id {}): {}", track_position, track_id, track_tiles_error_text(error));
}

}  // namespace knockrow
