#pragma once

// A one-shot sound placed in space: louder for harder and nearer impacts, panned to the listener's side
// of it, pitched up with the speed of the impacting body.
//
//   auto voice = std::make_unique<ImpactVoice>(listener, samples, channels, rate,
//                                              ImpactSource{position, velocity, energy});
//   mixer.add_voice(std::move(voice));
//
// The listener is read at the start of every render, so moving the camera moves the sounds that play.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "klib/sync/locks/tiny_lock.h"
#include "kmedia/kmedia_core/audio_effects/mix_state.h"

namespace kmedia {

struct SoundListener {
  glm::vec2 lateral_axis{1.0f, 0.0f};  // the listener's right, in the ground plane (x, z)
  glm::vec3 position{0.0f, 0.5f, 0.5f};
  glm::vec3 velocity{0.0f, 0.0f, 0.0f};
};

using SharedListener = std::shared_ptr<klib::TinyLock<SoundListener>>;
using SharedSamples = std::shared_ptr<const std::vector<int16_t>>;  // interleaved by channel

// Where and how hard something hit.
struct ImpactSource {
  glm::vec3 position{0.0f};
  glm::vec3 velocity{0.0f};  // of the impacting body
  float energy = 0.0f;
};

class ImpactVoice final : public MixVoice {
 public:
  ImpactVoice(SharedListener listener, SharedSamples samples, uint16_t channels, uint32_t rate, ImpactSource source,
              bool looping = false);

  uint32_t sample_rate() const override { return rate_; }
  bool render(std::vector<float>& left, std::vector<float>& right, uint64_t duration_us) override;

  double cursor() const { return cursor_; }  // position in source frames

 private:
  SharedListener listener_;
  SharedSamples samples_;
  uint16_t channels_;
  uint32_t rate_;
  ImpactSource source_;
  bool looping_;
  double cursor_ = 0.0;
};

// The parts of a voice's loudness and placement, for a listener-relative impact.

// Playback-rate factor for a body at `relative_speed` (m/s) from the listener: 343 / max(343 - v, 30),
// held within [0.5, 2].
float impact_pitch_factor(float relative_speed);
// Loudness by distance: 1 within 0.3 m, falling off beyond, 0 from 15 m on.
float impact_distance_gain(float distance);
// Voice volume from the distance gain and the impact energy: 0 for no energy, at most 0.7.
float impact_volume(float distance_gain, float energy);
// Left and right gains for a source at `lateral` in [-1, 1] along the listener's lateral axis (-1 fully
// left, 1 fully right); each at least 0.2 x volume and at most 1.
std::pair<float, float> impact_pan_gains(float lateral, float volume);

}  // namespace kmedia
