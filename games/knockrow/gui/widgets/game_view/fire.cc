/*
 * Turns a scene's trigger marks into bodies of the played world, launches those bodies in turn,
 * and computes the marks' triangles. Ordering and resolving happen up front in one synchronous
 * call, so the firing task carries only body ids and launch values and never looks at the scene.
 * Both tasks reach the world through its asynchronous lock.
 */
#include "games/knockrow/gui/widgets/game_view/fire.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <glm/vec3.hpp>

#include "klib/task/timer.h"

namespace knockrow::gui {
namespace {

std::optional<ResolvedMark> resolve_mark(const TriggerMark& mark, const PlayedTargets& targets) {
  ResolvedMark out{BodyKind::Tile, 0, mark.ball_angle, mark.ball_speed, mark.forward};
  if (const auto* tile = std::get_if<TriggerTarget::Tile>(&mark.target.value)) {
    // With 3 tiles of the scene's own, index 3 is refused here even if a track tile holds that id;
    // track tiles are reached only through the branch below.
    if (tile->index >= targets.tile_count) return std::nullopt;
    out.id = tile->index;
    return out;
  }
  if (const auto* track = std::get_if<TriggerTarget::TrackTile>(&mark.target.value)) {
    for (const knockrow::TrackTileEntry& e : targets.track_tiles) {
      if (e.track_id == track->track && e.track_tile_index == track->index) {
        out.id = static_cast<uint32_t>(e.tile_index);
        return out;
      }
    }
    return std::nullopt;
  }
  // std::get throws on any other alternative, so a new kind of target needs its own branch above.
  const auto& ball = std::get<TriggerTarget::Ball>(mark.target.value);
  if (ball.index >= targets.ball_count) return std::nullopt;
  out.kind = BodyKind::Ball;
  out.id = ball.index;
  return out;
}

}  // namespace

std::vector<ResolvedMark> fire_order(std::span<const TriggerMark> marks, const PlayedTargets& targets) {
  std::vector<const TriggerMark*> ordered;
  ordered.reserve(marks.size());
  for (const TriggerMark& m : marks) ordered.push_back(&m);
  // Sorting pointers leaves the caller's marks in place; the pointers lead into its span and must
  // not outlive this call.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const TriggerMark* a, const TriggerMark* b) { return a->group < b->group; });
  std::vector<ResolvedMark> out;
  for (const TriggerMark* m : ordered) {
    if (auto r = resolve_mark(*m, targets)) out.push_back(*r);
  }
  return out;
}

FireSleep runtime_fire_sleep() {
  return [](std::chrono::milliseconds d) -> klib::Future<void> { co_await klib::sleep(d); };
}

klib::Future<void> fire_sequence_task(std::vector<ResolvedMark> marks, std::shared_ptr<SharedGameSystem> world,
                                      uint32_t interval_ms, FireSleep sleep) {
  for (std::size_t i = 0; i < marks.size(); ++i) {
    // The wait comes before each mark but the first: three marks at 250 ms sleep twice, 500 ms in
    // all.
    if (i > 0 && interval_ms > 0) co_await sleep(std::chrono::milliseconds(interval_ms));
    const ResolvedMark& m = marks[i];
    // The guard ends with the loop body, so the next sleep starts unlocked.
    auto system = co_await world->lock();
    GameWorld& w = system->world();
    if (m.kind == BodyKind::Tile) {
      w.topple_tile(BodyKey::tile(m.id), m.forward);
    } else {
      // Angle 0 gives (0, 0, 1), along +z; pi/2 gives +x.
      const float angle = m.ball_angle.value_or(0.0f);
      const float speed = m.ball_speed.value_or(kDefaultBallLaunchSpeed);
      // A body that is gone or no ball is left alone.
      (void)w.push_ball(m.id, glm::vec3{std::sin(angle), 0.0f, std::cos(angle)}, speed);
    }
  }
}

klib::Future<std::vector<TriggerMarker>> trigger_markers_task(std::vector<TriggerMark> marks, float tile_height,
                                                              std::shared_ptr<SharedGameSystem> world,
                                                              std::vector<knockrow::TrackTileEntry> track_tiles,
                                                              std::size_t tile_count, std::size_t ball_count) {
  // The task may suspend here and outlive its caller's variables, hence parameters by value. The
  // guard lives until the result is built.
  auto system = co_await world->lock();
  co_return trigger_marker_instances(marks, PlayedTargets{track_tiles, tile_count, ball_count}, tile_height,
                                     system->world());
}

}  // namespace knockrow::gui
