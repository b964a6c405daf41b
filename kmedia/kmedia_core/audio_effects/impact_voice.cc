/*
 * Turns an impact into stereo samples appended to the caller's buffers. Each render takes one copy
 * of the shared listener, derives pitch and volume from its relation to the source, then reads the
 * samples from cursor_ at the pitched rate and scales what it appended. The cursor carries the
 * position from one call to the next, so blocks must be rendered in playing order.
 */
#include "kmedia/kmedia_core/audio_effects/impact_voice.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <glm/geometric.hpp>

namespace kmedia {
namespace {

constexpr float kSpeedOfSound = 343.0f;
constexpr float kQuarterPi = 0.7853982f;
constexpr float kFloatEpsilon = 1.1920929e-7f;
constexpr float kSampleScale = 1.0f / 32768.0f;

}  // namespace

// At 100 m/s this gives 343 / 243 = 1.41. From 171.5 m/s on it stays at 2, and the floor of 30
// keeps the divisor positive at higher speeds.
float impact_pitch_factor(float relative_speed) {
  return std::clamp(kSpeedOfSound / std::max(kSpeedOfSound - relative_speed, 30.0f), 0.5f, 2.0f);
}

// At 0.6 m the gain is 1 / 1.35 = 0.74. Just inside 15 m it is still about 0.055, so the sound
// cuts off there in a small step.
float impact_distance_gain(float d) {
  if (d >= 15.0f) return 0.0f;
  if (d <= 0.3f) return 1.0f;
  return std::clamp(1.0f / ((d - 0.3f) * 0.35f / 0.3f + 1.0f), 0.0f, 1.0f);
}

// The cap of 0.7 is reached once gain times energy is 4.9e-6. Negative energy counts as none.
float impact_volume(float distance_gain, float energy) {
  const float x = std::max(distance_gain * energy, 0.0f);
  if (x <= 1e-8f) return 0.0f;
  return std::min(0.7f, std::sqrt(x / 1e-5f));
}

std::pair<float, float> impact_pan_gains(float lateral, float volume) {
  const float a = (lateral * 0.5f + 1.0f) * kQuarterPi;  // within [pi/8, 3 pi/8]
  return {std::min(1.0f, std::max(std::cos(a), 0.2f) * volume), std::min(1.0f, std::max(std::sin(a), 0.2f) * volume)};
}

ImpactVoice::ImpactVoice(SharedListener listener, SharedSamples samples, uint16_t channels, uint32_t rate,
                         ImpactSource source, bool looping)
    : listener_(std::move(listener)),
      samples_(std::move(samples)),
      channels_(std::max<uint16_t>(1, channels)),
      rate_(rate),
      source_(source),
      looping_(looping) {}

bool ImpactVoice::render(std::vector<float>& left, std::vector<float>& right, uint64_t duration_us) {
  const SoundListener listener = *listener_->lock();
  const float distance = glm::length(source_.position - listener.position);
  const float speed = glm::length(source_.velocity - listener.velocity);
  const float pitch = impact_pitch_factor(speed);
  const float volume = impact_volume(impact_distance_gain(distance), source_.energy);
  // The horizontal offset is projected on the lateral axis, whose y holds the z part. The epsilon
  // avoids dividing by zero when source and listener coincide, which then gives a centred sound.
  const float lateral = std::clamp(((source_.position.x - listener.position.x) * listener.lateral_axis.x +
                                    (source_.position.z - listener.position.z) * listener.lateral_axis.y) /
                                       std::max(distance, kFloatEpsilon),
                                   -1.0f, 1.0f);
  const auto [gain_left, gain_right] = impact_pan_gains(lateral, volume);

  const std::vector<int16_t>& s = *samples_;
  const std::size_t count = s.size();
  const std::size_t frame_count = count / channels_;
  const double source_frames = static_cast<double>(duration_us) * rate_ / 1e6;
  const auto n = static_cast<uint64_t>(std::llround(source_frames));
  const std::size_t start_left = left.size();
  const std::size_t start_right = right.size();

  bool ended = false;
  for (uint64_t k = 0; k < n; ++k) {
    const double p = cursor_ + static_cast<double>(k) * pitch;
    const auto i = static_cast<std::size_t>(std::floor(p));
    if (channels_ == 1) {
      if (i >= count) {
        ended = true;
        break;
      }
      float v = s[i];
      // Linear interpolation: at p = 2.25 between samples 100 and 200 this gives 125. The last
      // sample has no successor and is held.
      if (i + 1 < count) v += (static_cast<float>(s[i + 1]) - s[i]) * static_cast<float>(p - static_cast<double>(i));
      left.push_back(v * kSampleScale);
      right.push_back(v * kSampleScale);
    } else {
      if (i >= frame_count) {
        ended = true;
        break;
      }
      const std::size_t j = i * channels_;
      left.push_back(s[j] * kSampleScale);
      right.push_back(j + 1 < count ? s[j + 1] * kSampleScale : 0.0f);
    }
  }

  const auto end_cursor = static_cast<double>(std::max<std::size_t>(frame_count, 1));
  if (!ended) {
    // Advances by the unrounded frame count, so rounding n does not add up over blocks: 1000 us at
    // 44100 Hz appends 44 frames but moves 44.1 times the pitch.
    cursor_ = std::min(cursor_ + source_frames * pitch, end_cursor);
  } else {
    // A looping voice starts again with the next render, and the current block ends short.
    cursor_ = looping_ ? 0.0 : end_cursor;
  }

  // Only the samples of this call are scaled, so what the buffers held before keeps its level.
  const std::size_t appended = std::min(left.size() - start_left, right.size() - start_right);
  for (std::size_t k = 0; k < appended; ++k) {
    left[start_left + k] *= gain_left;
    right[start_right + k] *= gain_right;
  }
  return !ended || looping_;
}

}  // namespace kmedia
