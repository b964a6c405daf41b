#pragma once

// The output of a game's impact sounds: one float stream on the default output device whose data
// callback mixes the voices of the game's mixer.
//
//   AudioPlayback playback(sound.mixer());
//   if (auto opened = open_audio_output(playback); !opened) { /* silent play */ }
//
// The open stream is kept by the thread that opened it (the UI thread), one at a time: opening another
// closes the one before first, and with it the earlier game's sound. A game whose output failed to open
// plays silently; its mixer takes no voices.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "kmedia/kmedia_core/audio_effects/mix_state.h"

namespace knockrow {

struct AudioPlayback {
  explicit AudioPlayback(std::shared_ptr<kmedia::Mixer> mixer_)
      : mixer(std::move(mixer_)), master_volume(std::make_shared<std::atomic<float>>(0.6f)) {}

  std::shared_ptr<kmedia::Mixer> mixer;
  std::shared_ptr<std::atomic<float>> master_volume;  // multiplies every output sample
  uint32_t sample_rate = 0;                           // of the output; 0 until it is open
  uint16_t channels = 0;
};

// Opens the default output for the playback's mixer. The error texts begin with the audio library's name.
std::expected<void, std::string> open_audio_output(AudioPlayback& playback);

// The stream's error callback: logs "audio error: " and the error; the stream is left as it is.
void audio_error_callback(std::string_view error);

}  // namespace knockrow
