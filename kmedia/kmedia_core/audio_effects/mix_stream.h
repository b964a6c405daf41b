#pragma once

// The data side of an output stream: renders the voices of a Mixer into the interleaved f32 buffers an
// audio output asks for.
//
//   MixStreamState state(mixer, master_volume, channels, rate);
//   ... in the output's data callback:
//   mix_stream_callback(state, buffer);
//
// The state keeps frames rendered beyond what a callback asked for and hands them out first, so voices
// are rendered in whole microseconds and only for what the output lacks. After the first few callbacks
// of a given buffer size, mixing allocates nothing.

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "kmedia/kmedia_core/audio_effects/mix_state.h"

namespace kmedia {

struct MixStreamState {
  MixStreamState(std::shared_ptr<Mixer> mixer, std::shared_ptr<std::atomic<float>> master_volume, uint16_t channels,
                 uint32_t sample_rate);

  std::vector<float> left;  // frames rendered and not yet handed out
  std::vector<float> right;
  std::shared_ptr<Mixer> mixer;
  std::shared_ptr<std::atomic<float>> master_volume;  // multiplies every output sample
  uint16_t channels;                                  // of the output, at least 1
  uint32_t sample_rate;                               // of the output device, at least 1
};

// Fills `out` (interleaved frames of `state.channels` samples): the first channel gets the left mix, the
// second the right mix, any further channel silence.
void mix_stream_callback(MixStreamState& state, std::span<float> out);

// The limiter applied to every mixed sample: unchanged up to `threshold` in magnitude, above it bent
// smoothly towards 1.
float soft_limit(float x, float threshold);

}  // namespace kmedia
