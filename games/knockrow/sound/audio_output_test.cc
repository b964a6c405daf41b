#include "games/knockrow/sound/audio_output.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "games/knockrow/sound/sound_engine.h"

namespace knockrow {
namespace {

// SDL chooses its audio driver from SDL_AUDIODRIVER each time its audio starts: "dummy" is a device
// that consumes the stream in real time, an unknown name means no device at all.
void use_audio_driver(const char* name) { setenv("SDL_AUDIODRIVER", name, 1); }

size_t voices_playing(const SoundEngine& engine) { return engine.mixer()->lock().state.voices.size(); }

TEST(AudioOutput, NoDeviceLeavesTheGameSilent) {
  use_audio_driver("no-such-driver");
  SoundEngine engine;
  AudioPlayback playback(engine.mixer());
  auto opened = open_audio_output(playback);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), "SDL2: no default output device");
  EXPECT_EQ(playback.sample_rate, 0u);
  EXPECT_EQ(playback.channels, 0u);
  play_impact_sound(engine, glm::vec3(0.0f), glm::vec3(0.0f), 1e-3f);
  EXPECT_EQ(voices_playing(engine), 0u);
}

TEST(AudioOutput, StreamPlaysTheVoicesAndANewGameTakesItOver) {
  use_audio_driver("dummy");
  SoundEngine first;
  AudioPlayback first_playback(first.mixer());
  ASSERT_TRUE(open_audio_output(first_playback).has_value());
  EXPECT_GT(first_playback.sample_rate, 0u);
  EXPECT_GE(first_playback.channels, 1u);
  EXPECT_EQ(first.mixer()->lock().state.output_rate, first_playback.sample_rate);
  EXPECT_FLOAT_EQ(first_playback.master_volume->load(), 0.6f);

  // The output mixes the voice to its end.
  play_impact_sound(first, first.listener()->lock()->position, glm::vec3(0.0f), 1e-3f);
  ASSERT_EQ(voices_playing(first), 1u);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (voices_playing(first) != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(voices_playing(first), 0u);

  // A second game's output replaces the first's stream: the first game goes silent.
  SoundEngine second;
  AudioPlayback second_playback(second.mixer());
  ASSERT_TRUE(open_audio_output(second_playback).has_value());
  play_impact_sound(first, glm::vec3(0.0f), glm::vec3(0.0f), 1e-3f);
  EXPECT_EQ(voices_playing(first), 0u);
  play_impact_sound(second, glm::vec3(0.0f), glm::vec3(0.0f), 1e-3f);
  EXPECT_EQ(voices_playing(second), 1u);
}

}  // namespace
}  // namespace knockrow
