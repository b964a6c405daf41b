/*
 * Turns the voices of the mixer into interleaved output on demand. A callback first counts the
 * frames left over from earlier calls; only if they fall short does it lock the mixer, render each
 * voice into the scratch lists, add it to the new tail, drop ended voices and limit the sum. It
 * then hands out frames from the front, scaled by the master volume, and keeps the rest.
 */
#include "kmedia/kmedia_core/audio_effects/mix_stream.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

namespace kmedia {
namespace {

// Adds a voice's rendered frames (at `voice_rate`) into the accumulator (at `output_rate`), linearly
// resampled when the rates differ.
void add_resampled(std::span<float> acc, const std::vector<float>& frames, uint32_t voice_rate, uint32_t output_rate) {
  const std::size_t len = frames.size();
  // The shorter length decides: a voice that ended early leaves the rest of the accumulator as it
  // was.
  if (voice_rate == output_rate) {
    const std::size_t n = std::min(acc.size(), len);
    for (std::size_t k = 0; k < n; ++k) acc[k] += frames[k];
    return;
  }
  const float step = static_cast<float>(voice_rate) / static_cast<float>(output_rate);
  for (std::size_t k = 0; k < acc.size(); ++k) {
    // Positions start at 0 in each call. From 24 kHz to 48 kHz the step is 0.5, so output frame 3
    // lies halfway between input frames 1 and 2.
    const float p = step * static_cast<float>(k);
    const auto i = static_cast<std::size_t>(std::floor(p));
    if (i + 1 < len) {
      acc[k] += frames[i] + (frames[i + 1] - frames[i]) * (p - static_cast<float>(i));
    } else if (i < len) {
      acc[k] += frames[i];
    }
  }
}

}  // namespace

// Channels and rate are both divisors in the callback, hence the minimum of 1.
MixStreamState::MixStreamState(std::shared_ptr<Mixer> mixer_, std::shared_ptr<std::atomic<float>> volume,
                               uint16_t channels_, uint32_t rate)
    : mixer(std::move(mixer_)),
      master_volume(std::move(volume)),
      channels(std::max<uint16_t>(1, channels_)),
      sample_rate(std::max<uint32_t>(1, rate)) {}

float soft_limit(float x, float threshold) {
  const float a = std::fabs(x);
  if (a <= threshold) return x;
  // With threshold 0.9, an input of 1.5 gives 0.9 + 0.1 x (1 - exp(-0.6)) = 0.945.
  const float bent = std::min(1.0f, threshold + (1.0f - threshold) * (1.0f - std::exp(-(a - threshold))));
  return std::copysign(bent, x);
}

void mix_stream_callback(MixStreamState& s, std::span<float> out) {
  const std::size_t ch = s.channels;
  const std::size_t frames_needed = out.size() / ch;
  const std::size_t buffered = s.left.size();

  if (buffered < frames_needed) {
    const uint64_t missing = frames_needed - buffered;
    // Rounded up so that the time covers the missing frames: 100 frames at 44.1 kHz take 2267.6
    // us, so 2268 are asked for.
    const uint64_t duration_us = std::max<uint64_t>(1, (missing * 1'000'000 + s.sample_rate - 1) / s.sample_rate);
    auto [guard, mix] = s.mixer->lock();
    const auto produced =
        static_cast<std::size_t>(std::llround(static_cast<double>(mix.output_rate) * duration_us / 1e6));
    // The accumulators are the new tail of the buffered lists.
    s.left.resize(buffered + produced, 0.0f);
    s.right.resize(buffered + produced, 0.0f);
    // Taken only after both resizes, which may move the storage. The new tail is zeroed because
    // voices are added to it.
    const std::span<float> acc_left(s.left.data() + buffered, produced);
    const std::span<float> acc_right(s.right.data() + buffered, produced);

    // Surviving voices slide down over ended ones, which keeps their order. Shrinking leaves the
    // capacity reserved for new voices intact.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < mix.voices.size(); ++i) {
      mix.scratch_left.clear();
      mix.scratch_right.clear();
      MixVoice& voice = *mix.voices[i];
      const bool goes_on = voice.render(mix.scratch_left, mix.scratch_right, duration_us);
      const uint32_t voice_rate = voice.sample_rate();
      add_resampled(acc_left, mix.scratch_left, voice_rate, mix.output_rate);
      add_resampled(acc_right, mix.scratch_right, voice_rate, mix.output_rate);
      if (goes_on) {
        if (kept != i) mix.voices[kept] = std::move(mix.voices[i]);
        ++kept;
      }
    }
    mix.voices.resize(kept);

    // Only the new tail is limited. Frames kept from before were limited already, and a second
    // pass would bend 0.945 further, to about 0.904.
    for (float& x : acc_left) x = soft_limit(x, mix.threshold);
    for (float& x : acc_right) x = soft_limit(x, mix.threshold);
  }

  std::fill(out.begin(), out.end(), 0.0f);
  // Applied on handing out, so a volume change also reaches frames that were rendered earlier.
  const float volume = s.master_volume->load(std::memory_order_relaxed);
  // If the mix rate is below the device rate, too few frames may exist; the end of the buffer then
  // stays at the zeros filled in above.
  const std::size_t m = std::min(s.left.size(), frames_needed);
  for (std::size_t k = 0; k < m; ++k) {
    out[k * ch] = s.left[k] * volume;
    if (ch >= 2) out[k * ch + 1] = s.right[k] * volume;
  }
  s.left.erase(s.left.begin(), s.left.begin() + static_cast<std::ptrdiff_t>(m));
  s.right.erase(s.right.begin(), s.right.begin() + static_cast<std::ptrdiff_t>(m));
}

}  // namespace kmedia
