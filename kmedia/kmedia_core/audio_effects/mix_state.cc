#include "kmedia/kmedia_core/audio_effects/mix_state.h"

#include <algorithm>
#include <utility>

namespace kmedia {

Mixer::Mixer(uint32_t output_rate) {
  state_.output_rate = std::max<uint32_t>(1, output_rate);
  // The voice list never grows past its cap, so adding a voice never reallocates it under the lock.
  state_.voices.reserve(kMaxVoices);
}

Mixer::Locked Mixer::lock() { return Locked{std::unique_lock(mu_), state_}; }

bool Mixer::add_voice(std::unique_ptr<MixVoice> voice) {
  std::unique_ptr<MixVoice> dropped;  // freed after the lock is released
  std::lock_guard guard(mu_);
  if (!state_.has_output || state_.voices.size() >= kMaxVoices) {
    dropped = std::move(voice);
    return false;
  }
  state_.voices.push_back(std::move(voice));
  return true;
}

void Mixer::set_output_rate(uint32_t rate) {
  std::lock_guard guard(mu_);
  state_.output_rate = std::max<uint32_t>(1, rate);
}

void Mixer::set_has_output(bool has_output) {
  std::vector<std::unique_ptr<MixVoice>> dropped;
  std::lock_guard guard(mu_);
  state_.has_output = has_output;
  if (!has_output) {
    dropped.swap(state_.voices);
    state_.voices.reserve(kMaxVoices);
  }
}

}  // namespace kmedia
