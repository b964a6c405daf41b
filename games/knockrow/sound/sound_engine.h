#pragma once

// The impact sound of a game: the built-in knock, decoded and normalised once, the mixer its voices
// play in and the listener they are placed against.
//
//   auto sound = std::make_shared<SoundEngine>();
//   play_impact_sound(*sound, event.position, event.velocity, event.energy);
//
// Voices are queued only while an audio output consumes them (audio_output.h) and never beyond the
// mixer's cap.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <glm/vec3.hpp>

#include "kmedia/kmedia_core/audio_effects/impact_voice.h"
#include "kmedia/kmedia_core/audio_effects/mix_state.h"

namespace knockrow {

struct DecodedSound {
  std::vector<int16_t> samples;  // interleaved by channel
  uint16_t channels = 1;
  uint32_t rate = 48000;
};

// Decodes MP3 bytes into 16-bit samples: every sample the decoder yields (none for bytes it cannot read),
// at least 1 channel and a rate of at least 1 Hz. None when the decoder cannot be created.
std::optional<DecodedSound> decode_mp3(std::span<const uint8_t> mp3);

// Brings the peak to 16384 (|-32768| counts as 32768), with a gain of at most 4; silence stays.
void normalize_impact(std::vector<int16_t>& samples);

class SoundEngine {
 public:
  // With the built-in impact sound.
  SoundEngine();
  // With the given MP3 instead. A decoder that cannot be created gives a silent sound (48 kHz, mono).
  explicit SoundEngine(std::span<const uint8_t> mp3);

  const std::shared_ptr<kmedia::Mixer>& mixer() const { return mixer_; }
  const kmedia::SharedListener& listener() const { return listener_; }
  const kmedia::SharedSamples& impact_samples() const { return samples_; }
  uint16_t impact_channels() const { return channels_; }
  uint32_t impact_rate() const { return rate_; }

 private:
  kmedia::SharedSamples samples_;
  uint16_t channels_;
  uint32_t rate_;
  std::shared_ptr<kmedia::Mixer> mixer_;
  kmedia::SharedListener listener_ = std::make_shared<klib::TinyLock<kmedia::SoundListener>>();
};

// One impact voice for an impact; nothing for an energy of 1e-8 or less.
void play_impact_sound(const SoundEngine& engine, glm::vec3 position, glm::vec3 velocity, float energy);

}  // namespace knockrow
