#pragma once

// The running game of one scene: its world (GameSystem behind an AsyncLock), its renderer, the view's
// frame callback, the impact sound and the audio output, and the time speed the play loop runs at.
//
//   Game game(scene, renderer);        // the scene's items as bodies; nothing moves yet
//   game.on_frame()->set([view] { view->request_redraw(); });
//   game.play();                        // opens the audio output once, starts the play loop
//   game.set_time_speed(2.0f);
//   ... dropping the game stops the loop before its next tick.
//
// The renderer is a GpuRenderer (gpu_renderer.h) on screen, a HeadlessRenderer without a GPU.
// Tasks that act on the game (editing, Fire, taps) carry `shared_handles()` instead of the game. The
// Fire sequence launches through the world: GameWorld::topple_tile for a tile, GameWorld::push_ball for
// a ball, under the world's lock.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "games/knockrow/game_system/play_clock.h"
#include "games/knockrow/game_system/play_loop.h"
#include "games/knockrow/game_system/scene_renderer.h"
#include "games/knockrow/game_system/stop_signal.h"
#include "games/knockrow/sound/audio_output.h"
#include "games/knockrow/sound/sound_engine.h"
#include "games/knockrow/types/scene_layout.h"

namespace knockrow {

using AudioOpener = std::function<std::expected<void, std::string>(AudioPlayback&)>;

struct GameOptions {
  std::shared_ptr<PlayClock> clock;  // system_play_clock() when none
  AudioOpener open_audio;            // open_audio_output when none
};

class Game {
 public:
  // The world holds the scene's `tiles` and `balls` as they are (expand the tracks first).
  Game(SceneLayout scene, std::shared_ptr<SceneRenderer> render, GameOptions options = {});
  Game(Game&&) noexcept = default;
  Game& operator=(Game&&) noexcept = default;

  // Starts the play loop, once; opens the audio output the first time. Without an output the game plays
  // silently, and the output is not tried again.
  void play();
  bool is_playing() const { return stepping_.has_value(); }

  GameHandles shared_handles() const;
  // Asks the view for a frame from a worker thread, when a callback is installed.
  void request_frame() const;
  // The camera of the renderer and of the sound's listener; then a frame.
  void set_camera(const CameraSettings& camera);
  // Stored as given; the play loop clamps it to [0.1, 10].
  void set_time_speed(float speed);

  const SceneLayout& scene() const { return scene_; }
  const std::shared_ptr<SharedGameSystem>& world() const { return world_; }
  const std::shared_ptr<SceneRenderer>& render() const { return render_; }
  const std::shared_ptr<FrameSlot>& on_frame() const { return on_frame_; }
  const std::shared_ptr<SoundEngine>& sound() const { return sound_; }
  const std::optional<AudioPlayback>& playback() const { return playback_; }

 private:
  SceneLayout scene_;
  std::shared_ptr<RenderQueue> render_queue_ = std::make_shared<RenderQueue>();
  std::shared_ptr<SharedGameSystem> world_;
  std::shared_ptr<SceneRenderer> render_;
  std::shared_ptr<FrameSlot> on_frame_ = std::make_shared<FrameSlot>();
  std::shared_ptr<SoundEngine> sound_ = std::make_shared<SoundEngine>();
  std::optional<AudioPlayback> playback_;
  std::shared_ptr<TimeSpeedCell> time_speed_ = std::make_shared<TimeSpeedCell>(1.0f);
  std::shared_ptr<PlayClock> clock_;
  AudioOpener open_audio_;
  // Declared last, dropped first: the loop is told to stop before anything else goes.
  std::optional<StopSignal> stepping_;
};

// The editor's tap: a click marker at the item the ray hits (its ground position), else where the ray
// meets the ground; then a frame.
klib::Future<void> show_click_marker_task(std::shared_ptr<SharedGameSystem> world, std::shared_ptr<FrameSlot> on_frame,
                                          std::shared_ptr<SceneRenderer> render, Ray ray);
// The play view's press: a marker where the ray meets the ground, only when it hits no item.
klib::Future<void> show_ground_marker_task(std::shared_ptr<SharedGameSystem> world, std::shared_ptr<FrameSlot> on_frame,
                                           std::shared_ptr<SceneRenderer> render, Ray ray);

// Moves the camera `forward` along its heading and `side` to its right, keeping it above the ground;
// returns its new height.
float move_relative(CameraSettings& camera, float forward, float side);

}  // namespace knockrow
