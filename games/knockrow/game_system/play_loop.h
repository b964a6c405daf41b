#pragma once

// The play loop of a game: steps the world at 1/60 s of simulated time per tick, paces the ticks in real
// time by the time speed, plays a sound for every impact and sends the poses of the bodies that moved to
// the renderer.
//
//   AppRuntime::spawn(physics_loop_task(PlayLoop{listener, time_speed, sound, handles, clock}));
//
// A tick holds the game system's lock from the step through queueing its records, never while it sleeps,
// and releases it before it waits for the renderer.

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "games/knockrow/game_system/frame_slot.h"
#include "games/knockrow/game_system/game_system.h"
#include "games/knockrow/game_system/play_clock.h"
#include "games/knockrow/game_system/scene_renderer.h"
#include "games/knockrow/game_system/stop_signal.h"
#include "games/knockrow/sound/sound_engine.h"
#include "klib/sync/locks/tiny_lock.h"
#include "klib/task/future.h"

namespace knockrow {

// What tasks that act on a running game carry instead of the game.
struct GameHandles {
  std::shared_ptr<SharedGameSystem> world;
  std::shared_ptr<RenderQueue> render_queue;  // the world's, reachable without its lock
  std::shared_ptr<RenderEditHandle> edit;
  std::shared_ptr<FrameSlot> on_frame;
};

using TimeSpeedCell = klib::TinyLock<float>;

// The speed a tick runs at: within [0.1, 10]; NaN runs at 0.1.
float clamp_time_speed(float speed);
// The real time of one tick at `speed`: time step x 1,000,000 / speed microseconds, computed in f32 and
// converted with saturation.
uint64_t tick_period_us(float speed);

struct PlayLoop {
  StopListener stop;
  std::shared_ptr<TimeSpeedCell> time_speed;
  std::shared_ptr<SoundEngine> sound;
  GameHandles handles;
  std::shared_ptr<PlayClock> clock;
  std::unordered_set<uint64_t> tracked;  // user data of the bodies that moved this tick
  std::vector<BodyView> bodies;          // the tracked bodies while the records are built
  std::vector<RenderUpdate> records;     // this tick's pose records
};

// Adds the user data of every body with a non-zero velocity.
void collect_moving_bodies(std::unordered_set<uint64_t>& tracked, const GameWorld& world);

// One tick.
klib::Future<void> physics_tick(PlayLoop& loop);

// Ticks until the loop's stop flag is found set.
klib::Future<void> physics_loop_task(PlayLoop loop);

}  // namespace knockrow
