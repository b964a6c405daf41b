#include "games/knockrow/game_system/play_loop.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace knockrow {
namespace {

// f32 microseconds to u64: NaN and negatives give 0, values beyond the range the maximum.
uint64_t saturating_us(float us) {
  if (!(us > 0.0f)) return 0;
  if (us >= 18446744073709551615.0f) return UINT64_MAX;
  return static_cast<uint64_t>(us);
}

bool is_moving(const BodyView& body) {
  return body.linear_velocity() != glm::vec3(0.0f) || body.angular_velocity() != glm::vec3(0.0f);
}

}  // namespace

float clamp_time_speed(float speed) { return std::fmin(10.0f, std::fmax(0.1f, speed)); }

uint64_t tick_period_us(float speed) { return saturating_us(kTimeStep * 1'000'000.0f / speed); }

void collect_moving_bodies(std::unordered_set<uint64_t>& tracked, const GameWorld& world) {
  // A sleeping body has no velocity: only the awake ones are looked at.
  world.for_each_awake_body([&](const BodyView& body) {
    if (is_moving(body)) tracked.insert(body.user_data());
  });
}

klib::Future<void> physics_tick(PlayLoop& loop) {
  const float speed = clamp_time_speed(*loop.time_speed->lock());
  std::optional<SharedGameSystem::Guard> system;
  system.emplace(co_await loop.handles.world->lock());
  const uint64_t period = tick_period_us(speed);

  // Bodies moving before the step and after it: one that comes to rest in the step still sends its pose.
  collect_moving_bodies(loop.tracked, (*system)->world());
  const std::vector<ImpactEvent> impacts = (*system)->world().step();
  collect_moving_bodies(loop.tracked, (*system)->world());
  for (const ImpactEvent& impact : impacts) {
    play_impact_sound(*loop.sound, impact.position, impact.velocity, impact.energy);
  }

  // Pacing: wait for the tick's time unless it is late by more than period / 30; late ticks are not made
  // up. The lock is free while waiting, so editing tasks are not held up by it.
  uint64_t now = loop.clock->now_us();
  if (const std::optional<uint64_t> last = (*system)->last_tick;
      last && now + saturating_us(static_cast<float>(period) / 30.0f) < *last + period) {
    system.reset();
    co_await loop.clock->sleep_us(*last + period - now);
    system.emplace(co_await loop.handles.world->lock());
    now = loop.clock->now_us();
  }
  (*system)->last_tick = now;
  if (loop.tracked.empty()) co_return;

  // The records go in registry order. The tracked bodies are found again by key: an editing task may have
  // removed one while the lock was free.
  loop.bodies.clear();
  for (const uint64_t user_data : loop.tracked) {
    const std::optional<BodyKey> key = body_key_of(user_data);
    if (auto body = key ? (*system)->world().body_of(*key) : std::nullopt) loop.bodies.push_back(*body);
  }
  std::ranges::sort(loop.bodies, {}, [](const BodyView& body) { return body.collider().index; });
  loop.records.clear();
  for (const BodyView& body : loop.bodies) {
    loop.records.push_back(RenderUpdate::pose(RenderOp::Moved, body.key(), GameSystem::body_matrix(body)));
  }
  loop.bodies.clear();  // the views are good only while the lock is held
  // Queued under the lock: an editing task that removes a body after this tick queues its removal after
  // these poses, so the renderer never brings a removed body back.
  (*system)->render_queue()->append(loop.records);
  system.reset();
  loop.tracked.clear();

  if (!loop.handles.render_queue->empty()) {
    co_await loop.handles.edit->apply_updates(*loop.handles.render_queue);
    loop.handles.on_frame->call();
  }
}

klib::Future<void> physics_loop_task(PlayLoop loop) {
  while (!loop.stop.is_stopped()) co_await physics_tick(loop);
}

}  // namespace knockrow
