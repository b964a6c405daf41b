#pragma once

// Fire: the play view's launch of a scene's trigger marks, and the marks' triangles while it has not fired.
//
//   std::vector<ResolvedMark> marks = fire_order(scene.triggers, targets);   // group order, named bodies only
//   klib::AppRuntime::spawn(fire_sequence_task(std::move(marks), world, scene.trigger_interval_ms));
//   std::vector<TriggerMarker> shown = co_await trigger_markers_task(scene, world, targets);   // before the first Fire
//
// Marks fire one group after another (ascending group, then their place in the scene's list), each mark
// under its own hold of the world's lock; the sleep between marks happens with the lock released, so the
// play loop steps between them. A mark whose body is gone when its turn comes does nothing.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "games/knockrow/game_system/game_system.h"
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_overlays.h"
#include "games/knockrow/render_3d/render_manager.h"
#include "games/knockrow/types/scene_layout.h"
#include "klib/task/future.h"

namespace knockrow::gui {

// One mark that names a body of the played world, in firing order.
struct ResolvedMark {
  BodyKind kind = BodyKind::Tile;  // Tile or Ball
  uint32_t id = 0;
  std::optional<float> ball_angle;
  std::optional<float> ball_speed;
  bool forward = false;

  friend bool operator==(const ResolvedMark&, const ResolvedMark&) = default;
};

// The marks in firing order: stably by group, then resolved against the played scene (explicit tiles below
// `tile_count`, track tiles through `track_tiles`, balls below `ball_count`); the rest are dropped.
std::vector<ResolvedMark> fire_order(std::span<const TriggerMark> marks, const PlayedTargets& targets);

// How the sequence waits between marks; tests hand in their own.
using FireSleep = std::function<klib::Future<void>(std::chrono::milliseconds)>;
FireSleep runtime_fire_sleep();

// Fires the marks in order, `interval_ms` apart (back to back for 0): a tile topples its way, a ball rolls
// along (sin angle, 0, cos angle) at its speed (0 and 0.55 m/s when the mark gives none).
klib::Future<void> fire_sequence_task(std::vector<ResolvedMark> marks, std::shared_ptr<SharedGameSystem> world,
                                      uint32_t interval_ms, FireSleep sleep = runtime_fire_sleep());

// The triangles of the scene's marks over their bodies as they stand now. The caller hands them to the
// renderer only while nothing has fired: a Fire may come while the task waits for the world.
klib::Future<std::vector<TriggerMarker>> trigger_markers_task(std::vector<TriggerMark> marks, float tile_height,
                                                              std::shared_ptr<SharedGameSystem> world,
                                                              std::vector<knockrow::TrackTileEntry> track_tiles,
                                                              std::size_t tile_count, std::size_t ball_count);

}  // namespace knockrow::gui
