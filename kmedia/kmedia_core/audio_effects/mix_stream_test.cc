/*
 * Drives the mixing callback with simple voices whose output can be worked out by hand. Constant
 * voices show sums, limiting and removal, while ramps show which frame was read and whether any
 * was lost between callbacks. The fixture's mixer and master volume are shared with each stream
 * state, so a test can change them between callbacks. The last test runs real impact voices to
 * check that steady mixing allocates nothing.
 */
#include "kmedia/kmedia_core/audio_effects/mix_stream.h"

#include <atomic>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "kmedia/kmedia_core/audio_effects/impact_voice.h"
#include "kmedia/testing/allocation_counter.h"

namespace kmedia {
namespace {

// A voice of `frames` frames of constant left and right values, rendered at `rate`.
class ConstantVoice final : public MixVoice {
 public:
  ConstantVoice(uint32_t rate, float left, float right, size_t frames)
      : rate_(rate), left_(left), right_(right), frames_left_(frames) {}
  uint32_t sample_rate() const override { return rate_; }
  bool render(std::vector<float>& left, std::vector<float>& right, uint64_t duration_us) override {
    // Rounds as the callback does, so a voice at the mix rate yields exactly as many frames as the
    // accumulator holds.
    auto n = static_cast<size_t>(std::llround(static_cast<double>(duration_us) * rate_ / 1e6));
    for (; n > 0 && frames_left_ > 0; --n, --frames_left_) {
      left.push_back(left_);
      right.push_back(right_);
    }
    // A voice whose last frame falls on the end of the request reports its end at once, not in the
    // next call.
    return frames_left_ > 0;
  }

 private:
  uint32_t rate_;
  float left_, right_;
  size_t frames_left_;
};

// A voice that renders 0, 0.01, 0.02, ... on both sides at its rate.
class RampVoice final : public MixVoice {
 public:
  explicit RampVoice(uint32_t rate) : rate_(rate) {}
  uint32_t sample_rate() const override { return rate_; }
  bool render(std::vector<float>& left, std::vector<float>& right, uint64_t duration_us) override {
    auto n = static_cast<size_t>(std::llround(static_cast<double>(duration_us) * rate_ / 1e6));
    for (size_t k = 0; k < n; ++k, ++next_) {
      // The counter carries on across calls, so a skipped or repeated frame would show as a jump
      // in the ramp.
      left.push_back(0.01f * next_);
      right.push_back(0.01f * next_);
    }
    return true;
  }

 private:
  uint32_t rate_;
  int next_ = 0;
};

class MixStream : public ::testing::Test {
 protected:
  std::shared_ptr<Mixer> mixer = std::make_shared<Mixer>(48000);
  std::shared_ptr<std::atomic<float>> volume = std::make_shared<std::atomic<float>>(1.0f);

  // A new mixer has no output and would drop the voices the tests add.
  void SetUp() override { mixer->set_has_output(true); }
  // Takes the mixer's mutex, which is not recursive, so it must not be called while a test holds
  // the lock.
  size_t voice_count() { return mixer->lock().state.voices.size(); }
};

TEST(SoftLimit, GoldenNumbers) {
  struct Case {
    float in, out;
  } cases[] = {{0.5f, 0.5f},         {0.9f, 0.9f},   {-0.9f, -0.9f}, {1.5f, 0.9451188f},
               {-1.5f, -0.9451188f}, {100.0f, 1.0f}, {0.0f, 0.0f}};
  // The sign is kept and both ends are covered: exactly 0.9 passes unchanged, and at 100 the
  // exponential vanishes, leaving 1.
  for (const auto& c : cases) EXPECT_NEAR(soft_limit(c.in, 0.9f), c.out, 1e-6f) << c.in;
}

TEST_F(MixStream, StereoOutputIsLimitedMixTimesMasterVolume) {
  mixer->add_voice(std::make_unique<ConstantVoice>(48000, 0.75f, 0.25f, 100000));
  mixer->add_voice(std::make_unique<ConstantVoice>(48000, 0.75f, 0.25f, 100000));
  volume->store(0.6f);
  MixStreamState state(mixer, volume, 2, 48000);
  // Filled with -1 so that a sample the callback failed to write would stand out.
  std::vector<float> out(2 * 256, -1.0f);
  mix_stream_callback(state, out);
  for (size_t k = 0; k < 256; ++k) {
    // The limiter acts on the sum, 1.5, and the volume comes after it: 0.945 x 0.6 = 0.567. The
    // right sum of 0.5 stays below the threshold and is only scaled.
    ASSERT_NEAR(out[2 * k], soft_limit(1.5f, 0.9f) * 0.6f, 1e-6f) << k;
    ASSERT_NEAR(out[2 * k + 1], 0.5f * 0.6f, 1e-6f) << k;
  }
}

TEST_F(MixStream, MonoGetsTheLeftMixAndExtraChannelsStaySilent) {
  mixer->add_voice(std::make_unique<ConstantVoice>(48000, 0.25f, 0.5f, 100000));
  MixStreamState mono(mixer, volume, 1, 48000);
  std::vector<float> out(64, -1.0f);
  mix_stream_callback(mono, out);
  for (float x : out) EXPECT_FLOAT_EQ(x, 0.25f);

  // A second stream on the same mixer takes later frames of the same voice; its constant values
  // make that harmless here.
  MixStreamState surround(mixer, volume, 4, 48000);
  std::vector<float> out4(4 * 64, -1.0f);
  mix_stream_callback(surround, out4);
  for (size_t k = 0; k < 64; ++k) {
    EXPECT_FLOAT_EQ(out4[4 * k], 0.25f);
    EXPECT_FLOAT_EQ(out4[4 * k + 1], 0.5f);
    EXPECT_EQ(out4[4 * k + 2], 0.0f);
    EXPECT_EQ(out4[4 * k + 3], 0.0f);
  }
}

TEST_F(MixStream, VoicesAtOtherRatesAreResampled) {
  mixer->add_voice(std::make_unique<RampVoice>(24000));
  MixStreamState state(mixer, volume, 1, 48000);
  std::vector<float> out(64);
  mix_stream_callback(state, out);
  // The voice rendered 1334 us at 24 kHz: 32 frames, read at half speed.
  for (size_t k = 0; k + 1 < 64; ++k) EXPECT_NEAR(out[k], 0.005f * k, 1e-6f) << k;
  // Position 63 x 0.5 = 31.5 has no frame 32 to blend with, so frame 31 is used alone.
  EXPECT_NEAR(out[63], 0.31f, 1e-6f);  // past the last pair: the last frame as it is
}

TEST_F(MixStream, RendersOnlyWhatTheOutputLacksAndKeepsTheRest) {
  // 44.1 kHz output: 100 frames need 2268 us, which are 100.0188 frames: 100 are rendered.
  auto ramp = std::make_unique<RampVoice>(44100);
  mixer->set_output_rate(44100);
  mixer->add_voice(std::move(ramp));
  MixStreamState state(mixer, volume, 1, 44100);
  std::vector<float> out(100);
  mix_stream_callback(state, out);
  EXPECT_TRUE(state.left.empty());
  // 0.99 is above the threshold, so the end of the ramp comes out bent.
  EXPECT_NEAR(out[99], soft_limit(0.99f, 0.9f), 1e-5f);

  // 150 frames at an output rate of 48 kHz with a device rate of 44.1 kHz (before the mixer follows the
  // device): 3402 us give 163 frames, 13 of which wait for the next callback.
  mixer->set_output_rate(48000);
  std::vector<float> out2(150);
  mix_stream_callback(state, out2);
  // 48000 x 3402 / 1e6 = 163.3 rounds to 163 frames, of which 150 are handed out.
  EXPECT_EQ(state.left.size(), 13u);
  std::vector<float> out3(10);
  mix_stream_callback(state, out3);  // served from what was kept, without rendering
  EXPECT_EQ(state.left.size(), 3u);
}

TEST_F(MixStream, EndedVoicesLeaveAndOthersKeepTheirOrder) {
  mixer->add_voice(std::make_unique<ConstantVoice>(48000, 0.1f, 0.1f, 10));
  mixer->add_voice(std::make_unique<ConstantVoice>(48000, 0.2f, 0.2f, 100000));
  mixer->add_voice(std::make_unique<ConstantVoice>(48000, 0.3f, 0.3f, 10));
  mixer->add_voice(std::make_unique<ConstantVoice>(48000, 0.4f, 0.4f, 100000));
  MixStreamState state(mixer, volume, 1, 48000);
  std::vector<float> out(64);
  mix_stream_callback(state, out);
  // All four voices add up to 1.0 at first, which the limiter bends; from frame 10 on only 0.2 and
  // 0.4 remain.
  EXPECT_NEAR(out[0], soft_limit(1.0f, 0.9f), 1e-6f);
  EXPECT_NEAR(out[20], 0.6f, 1e-6f);  // the two short voices ended after 10 frames
  auto locked = mixer->lock();
  ASSERT_EQ(locked.state.voices.size(), 2u);
  std::vector<float> l, r;
  // 21 us at 48 kHz rounds to one frame, enough to tell by its value that the 0.2 voice now comes
  // first.
  locked.state.voices[0]->render(l, r, 21);
  EXPECT_FLOAT_EQ(l[0], 0.2f);
}

// The output rate divides the voice rate when resampling, so zero must not be stored by either the
// constructor or the setter.
TEST(Mixer, MixesAtOneHertzAtLeast) {
  Mixer mixer(0);
  EXPECT_EQ(mixer.lock().state.output_rate, 1u);
  mixer.set_output_rate(44100);
  EXPECT_EQ(mixer.lock().state.output_rate, 44100u);
  mixer.set_output_rate(0);  // a device that reports no rate
  EXPECT_EQ(mixer.lock().state.output_rate, 1u);
}

TEST_F(MixStream, VoicesNeedAnOutputAndAreCapped) {
  // Left without an output, this mixer refuses even its first voice.
  Mixer idle(48000);
  EXPECT_FALSE(idle.add_voice(std::make_unique<ConstantVoice>(48000, 0.1f, 0.1f, 10)));
  EXPECT_EQ(idle.lock().state.voices.size(), 0u);

  for (size_t i = 0; i < kMaxVoices; ++i) {
    ASSERT_TRUE(mixer->add_voice(std::make_unique<ConstantVoice>(48000, 0.0f, 0.0f, 10)));
  }
  // The refusal comes from the cap alone, since no callback has run to remove voices.
  EXPECT_FALSE(mixer->add_voice(std::make_unique<ConstantVoice>(48000, 0.0f, 0.0f, 10)));
  EXPECT_EQ(voice_count(), kMaxVoices);

  // When the output goes away, the voices it would have played are dropped.
  mixer->set_has_output(false);
  EXPECT_EQ(voice_count(), 0u);
}

TEST_F(MixStream, MixesAThousandVoicesWithoutAllocating) {
  auto listener = std::make_shared<klib::TinyLock<SoundListener>>(SoundListener{});
  std::vector<int16_t> wave(48000);
  for (size_t i = 0; i < wave.size(); ++i) wave[i] = static_cast<int16_t>(8000 * std::sin(0.05 * i));
  auto samples = std::make_shared<const std::vector<int16_t>>(std::move(wave));
  for (int i = 0; i < 1000; ++i) {
    // Distance, speed and energy all vary, so the voices differ in gain and pitch; the first has
    // no energy at all. A thousand voices stay below the cap of 1024.
    ImpactSource source{glm::vec3(0.001f * i, 0.0f, 0.2f), glm::vec3(0.0f, -0.5f * (i % 7), 0.0f), 1e-7f * i};
    ASSERT_TRUE(mixer->add_voice(std::make_unique<ImpactVoice>(listener, samples, 1, 48000, source)));
  }
  MixStreamState state(mixer, volume, 2, 48000);
  std::vector<float> out(2 * 512);
  mix_stream_callback(state, out);  // the first callback sizes the lists
  // By now the buffered and scratch lists have the capacity that equal-sized callbacks need.
  mix_stream_callback(state, out);

  testing::AllocationCounter counter;
  for (int i = 0; i < 20; ++i) mix_stream_callback(state, out);
  EXPECT_EQ(counter.count(), 0u);
  // No voice may have ended: 22 callbacks of 512 frames read at most 22528 samples even at double
  // pitch, fewer than the 48000 available.
  EXPECT_EQ(voice_count(), 1000u);
  // Guards against passing on silence, where no allocation would prove little.
  bool heard = false;
  for (float x : out) heard |= x != 0.0f;
  EXPECT_TRUE(heard);
}

}  // namespace
}  // namespace kmedia
