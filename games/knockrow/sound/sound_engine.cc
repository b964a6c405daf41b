/*
 * Turns MP3 bytes into one shared, peak-levelled sample buffer and queues voices that play it. The
 * constructor runs decode_mp3, then normalize_impact, and creates the mixer with the decoded rate;
 * afterwards play_impact_sound only reads the engine and hands the mixer a new voice built from
 * the listener, the samples and the impact's values. When no decoder can be created, the engine
 * still exists, with empty samples.
 */
#include "games/knockrow/sound/sound_engine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>

#include <mpg123.h>

#include "klib/macros/logger.h"

namespace knockrow {
namespace embedded {
extern const uint8_t impact_mp3[];
extern const size_t impact_mp3_size;
}  // namespace embedded

namespace {

constexpr const char* kLogTarget = "knockrow_lib::sound";

DecodedSound decode_or_silence(std::span<const uint8_t> mp3) {
  std::optional<DecodedSound> decoded = decode_mp3(mp3);
  if (!decoded) {
    KLOG_ERROR(kLogTarget, "impact mp3 decode failed");
    return DecodedSound{};
  }
  normalize_impact(decoded->samples);
  return std::move(*decoded);
}

}  // namespace

std::optional<DecodedSound> decode_mp3(std::span<const uint8_t> mp3) {
  int error = MPG123_OK;
  std::unique_ptr<mpg123_handle, void (*)(mpg123_handle*)> decoder(mpg123_new(nullptr, &error), &mpg123_delete);
  if (!decoder) return std::nullopt;
  mpg123_param(decoder.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  mpg123_format_none(decoder.get());
  // Allows signed 16-bit output only, which the int16_t cast in the loop below relies on.
  mpg123_format2(decoder.get(), 0, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  if (mpg123_open_feed(decoder.get()) != MPG123_OK) return std::nullopt;

  DecodedSound sound;
  long rate = 0;
  int channels = 0;
  int encoding = 0;
  mpg123_feed(decoder.get(), mp3.data(), mp3.size());
  std::array<unsigned char, 16384> buffer;
  for (;;) {
    size_t done = 0;
    const int r = mpg123_read(decoder.get(), buffer.data(), buffer.size(), &done);
    const auto* pcm = reinterpret_cast<const int16_t*>(buffer.data());
    // Appended before r is checked, because the call that reports the end of the data can also
    // deliver the last samples.
    sound.samples.insert(sound.samples.end(), pcm, pcm + done / sizeof(int16_t));
    if (r == MPG123_NEW_FORMAT) {
      mpg123_getformat(decoder.get(), &rate, &channels, &encoding);
    } else if (r != MPG123_OK) {
      break;  // the end of the bytes, or bytes the decoder cannot read
    }
  }
  // If no format was reported, channels and rate are still 0; the floor of 1 keeps zero out of the
  // result.
  sound.channels = static_cast<uint16_t>(std::max(channels, 1));
  sound.rate = static_cast<uint32_t>(std::max(rate, 1L));
  return sound;
}

void normalize_impact(std::vector<int16_t>& samples) {
  int peak = 0;
  for (int16_t s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
  if (peak == 0) return;
  // A peak of 8192 gives a gain of 2, a peak of 1000 would give 16.384 and is held at 4, and a
  // peak of 32768 is halved.
  const float gain = std::min(16384.0f / static_cast<float>(peak), 4.0f);
  for (int16_t& s : samples) {
    s = static_cast<int16_t>(std::clamp(std::trunc(s * gain), -32768.0f, 32767.0f));
  }
}

SoundEngine::SoundEngine() : SoundEngine(std::span(embedded::impact_mp3, embedded::impact_mp3_size)) {}

SoundEngine::SoundEngine(std::span<const uint8_t> mp3) {
  DecodedSound sound = decode_or_silence(mp3);
  channels_ = sound.channels;
  rate_ = sound.rate;
  samples_ = std::make_shared<const std::vector<int16_t>>(std::move(sound.samples));
  mixer_ = std::make_shared<kmedia::Mixer>(rate_);
}

void play_impact_sound(const SoundEngine& engine, glm::vec3 position, glm::vec3 velocity, float energy) {
  if (energy <= 1e-8f) return;
  // The mixer, not this function, turns the voice away when no output is open.
  engine.mixer()->add_voice(std::make_unique<kmedia::ImpactVoice>(engine.listener(), engine.impact_samples(),
                                                                  engine.impact_channels(), engine.impact_rate(),
                                                                  kmedia::ImpactSource{position, velocity, energy}));
}

}  // namespace knockrow
