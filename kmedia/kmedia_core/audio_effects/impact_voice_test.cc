/*
 * Pins the numbers of the gain functions first, then checks voices that combine them while
 * rendering 16-bit samples to float. The render tests build a voice from a shared listener, shared
 * samples, a channel count, a rate and a source, then compare the appended frames, the cursor and
 * the return value, which is false once the sound has ended. Because the listener is shared, a
 * test can move it between two render calls and expect the next frames to follow.
 */
#include "kmedia/kmedia_core/audio_effects/impact_voice.h"

#include <cmath>
#include <numeric>

#include <gtest/gtest.h>

namespace kmedia {
namespace {

// The expected values follow 343 / (343 - speed), held between 0.5 and 2. At 1000 the quotient is
// negative, 343 / -657, yet the upper bound is expected; at -1000 it is 343 / 1343 = 0.26, held at
// 0.5.
TEST(ImpactVoiceGains, PitchFollowsRelativeSpeedWithinHalfAndDouble) {
  EXPECT_FLOAT_EQ(impact_pitch_factor(0.0f), 1.0f);
  EXPECT_FLOAT_EQ(impact_pitch_factor(43.0f), 343.0f / 300.0f);
  EXPECT_FLOAT_EQ(impact_pitch_factor(200.0f), 2.0f);  // 343 / 143 = 2.4 is held at 2
  EXPECT_FLOAT_EQ(impact_pitch_factor(1000.0f), 2.0f);
  EXPECT_FLOAT_EQ(impact_pitch_factor(-1000.0f), 0.5f);  // a factor below 0.5 is held at 0.5
}

TEST(ImpactVoiceGains, DistanceGain) {
  struct Case {
    float distance, gain;
  } cases[] = {{0.0f, 1.0f}, {0.3f, 1.0f}, {0.6f, 1.0f / 1.35f}, {3.3f, 1.0f / 4.5f}, {15.0f, 0.0f}, {20.0f, 0.0f}};
  for (const auto& c : cases) EXPECT_NEAR(impact_distance_gain(c.distance), c.gain, 1e-6f) << c.distance;
}

// The values fit sqrt(gain x energy x 1e5): 0.5 x 1e-6 x 1e5 = 0.05 under the root.
TEST(ImpactVoiceGains, VolumeFromEnergy) {
  EXPECT_FLOAT_EQ(impact_volume(1.0f, 1e-5f), 0.7f);  // sqrt(1) = 1, held at 0.7
  EXPECT_FLOAT_EQ(impact_volume(1.0f, 2.5e-6f), 0.5f);
  EXPECT_FLOAT_EQ(impact_volume(0.5f, 1e-6f), std::sqrt(0.05f));
  // The root would be 0.01 here, but so faint an impact is expected to be exactly silent.
  EXPECT_EQ(impact_volume(1.0f, 1e-9f), 0.0f);
  EXPECT_EQ(impact_volume(0.0f, 1.0f), 0.0f);
  // A negative energy must give silence; its plain square root would be NaN and would spread
  // through the mix.
  EXPECT_EQ(impact_volume(1.0f, -1.0f), 0.0f);
}

// The factors are the sine and cosine of 22.5 degrees at full right and of 45 degrees in the
// middle. Their squares add up to 1, so the power stays the same as a sound moves across, and the
// far ear still gets 0.38 of the volume.
TEST(ImpactVoiceGains, PanAlongTheLateralAxis) {
  const float v = 0.5f;
  auto [l1, r1] = impact_pan_gains(1.0f, v);
  EXPECT_NEAR(l1, 0.3826834f * v, 1e-6f);
  EXPECT_NEAR(r1, 0.9238795f * v, 1e-6f);
  auto [l2, r2] = impact_pan_gains(-1.0f, v);
  EXPECT_NEAR(l2, r1, 1e-6f);
  EXPECT_NEAR(r2, l1, 1e-6f);
  auto [l3, r3] = impact_pan_gains(0.0f, v);
  EXPECT_NEAR(l3, 0.7071068f * v, 1e-6f);
  EXPECT_NEAR(r3, l3, 1e-6f);
  // Neither side drops below 0.2 x volume; loud voices stop at 1.
  auto [l4, r4] = impact_pan_gains(1.0f, 4.0f);
  // Unheld, the gains would be 0.38 x 4 = 1.53 and 0.92 x 4 = 3.70.
  EXPECT_FLOAT_EQ(l4, 1.0f);
  EXPECT_FLOAT_EQ(r4, 1.0f);
}

class ImpactVoiceRender : public ::testing::Test {
 protected:
  // Voices get this same pointer, so a test that writes through the lock changes what existing
  // voices see.
  SharedListener listener = std::make_shared<klib::TinyLock<SoundListener>>(SoundListener{});

  static SharedSamples samples(std::vector<int16_t> s) {
    return std::make_shared<const std::vector<int16_t>>(std::move(s));
  }
  // An impact at the listener (distance 0, lateral 0) loud enough for the full volume 0.7.
  ImpactSource at_listener(glm::vec3 velocity = glm::vec3(0.0f)) const {
    // At distance gain 1 this energy brings the root to 1, above the cap, so expected levels can
    // use 0.7 directly.
    return ImpactSource{listener->lock()->position, velocity, 1e-5f};
  }
};

TEST_F(ImpactVoiceRender, MonoFramesScaledByVolumeAndPan) {
  ImpactVoice voice(listener, samples(std::vector<int16_t>(1000, 16384)), 1, 48000, at_listener());
  std::vector<float> left, right;
  ASSERT_TRUE(voice.render(left, right, 1000));  // 1 ms at 48 kHz
  ASSERT_EQ(left.size(), 48u);
  ASSERT_EQ(right.size(), 48u);
  // 16384 / 32768 = 0.5, times the capped volume, times the centre pan: about 0.2475 on both
  // sides.
  const float expected = 0.5f * 0.7f * 0.7071068f;
  for (size_t k = 0; k < left.size(); ++k) {
    EXPECT_NEAR(left[k], expected, 1e-6f);
    EXPECT_NEAR(right[k], expected, 1e-6f);
  }
  // A source at rest has pitch factor 1, so the cursor moves one sample for each output frame.
  EXPECT_DOUBLE_EQ(voice.cursor(), 48.0);
}

TEST_F(ImpactVoiceRender, AppendsAfterWhatTheListsHold) {
  ImpactVoice voice(listener, samples(std::vector<int16_t>(100, 16384)), 1, 1000, at_listener());
  // The 9 stands for frames already in the lists; scaling the whole list instead of the new tail
  // would change it.
  std::vector<float> left{9.0f}, right{9.0f};
  ASSERT_TRUE(voice.render(left, right, 10'000));  // 10 frames
  ASSERT_EQ(left.size(), 11u);
  EXPECT_EQ(left[0], 9.0f);  // the gains touch only what this call appended
  EXPECT_EQ(right[0], 9.0f);
}

TEST_F(ImpactVoiceRender, FasterBodySkipsThroughTheSamplesWithInterpolation) {
  // On a straight ramp, linear interpolation at position p gives exactly 100 x p, so each output
  // value reveals the position it was read from.
  std::vector<int16_t> ramp(100);
  std::iota(ramp.begin(), ramp.end(), int16_t{0});
  for (auto& s : ramp) s = static_cast<int16_t>(s * 100);
  // Relative speed 200 m/s gives a pitch factor of 2 (held).
  ImpactVoice fast(listener, samples(ramp), 1, 1000, at_listener(glm::vec3(200.0f, 0.0f, 0.0f)));
  std::vector<float> left, right;
  ASSERT_TRUE(fast.render(left, right, 10'000));
  ASSERT_EQ(left.size(), 10u);
  const float gain = 0.7f * 0.7071068f / 32768.0f;
  for (size_t k = 0; k < 10; ++k) EXPECT_NEAR(left[k], 200.0f * k * gain, 1e-5f) << k;
  // Ten output frames at two samples each.
  EXPECT_DOUBLE_EQ(fast.cursor(), 20.0);

  // At 100 m/s the factor is 343/243: positions fall between samples and are interpolated.
  ImpactVoice between(listener, samples(ramp), 1, 1000, at_listener(glm::vec3(0.0f, 100.0f, 0.0f)));
  left.clear();
  right.clear();
  ASSERT_TRUE(between.render(left, right, 3'000));
  // The factor is about 1.4115, so frame 1 should read 141.15, between samples 1 and 2. It is
  // rounded to float before the double arithmetic to match a factor held as float.
  const double f = static_cast<float>(343.0f / 243.0f);
  for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(left[k], 100.0 * k * f * gain, 1e-5) << k;
}

TEST_F(ImpactVoiceRender, EndsAtTheLastFrame) {
  ImpactVoice voice(listener, samples(std::vector<int16_t>(10, 1000)), 1, 1000, at_listener());
  std::vector<float> left, right;
  // 50 ms at 1 kHz asks for 50 frames, but only the 10 that exist are appended, without padding.
  EXPECT_FALSE(voice.render(left, right, 50'000));
  EXPECT_EQ(left.size(), 10u);
  EXPECT_DOUBLE_EQ(voice.cursor(), 10.0);

  ImpactVoice looping(listener, samples(std::vector<int16_t>(10, 1000)), 1, 1000, at_listener(), true);
  left.clear();
  right.clear();
  // With looping on, the same request reports that the voice goes on, and the cursor is back at
  // the start instead of at 10.
  EXPECT_TRUE(looping.render(left, right, 50'000));
  EXPECT_EQ(looping.cursor(), 0.0);
}

TEST_F(ImpactVoiceRender, EmptySoundEndsAtOnce) {
  ImpactVoice voice(listener, samples({}), 1, 48000, at_listener());
  std::vector<float> left, right;
  EXPECT_FALSE(voice.render(left, right, 1000));
  EXPECT_TRUE(left.empty());
  // No frame is appended, yet the cursor is expected at 1, unlike the ten-frame sound, which stops
  // at its own length.
  EXPECT_DOUBLE_EQ(voice.cursor(), 1.0);
}

TEST_F(ImpactVoiceRender, StereoTakesFirstTwoChannelsWithoutInterpolation) {
  // Three channels: the third is ignored.
  std::vector<int16_t> s = {100, 200, 300, 400, 500, 600};
  ImpactVoice voice(listener, samples(s), 3, 1000, at_listener());
  std::vector<float> left, right;
  EXPECT_FALSE(voice.render(left, right, 5'000));
  // Six samples in three channels are two frames. Frame k reads indices 3k and 3k + 1, so frame 1
  // gives 400 and 500.
  ASSERT_EQ(left.size(), 2u);
  const float gain = 0.7f * 0.7071068f / 32768.0f;
  EXPECT_NEAR(left[0], 100 * gain, 1e-7f);
  EXPECT_NEAR(right[0], 200 * gain, 1e-7f);
  EXPECT_NEAR(left[1], 400 * gain, 1e-7f);
  EXPECT_NEAR(right[1], 500 * gain, 1e-7f);
}

TEST_F(ImpactVoiceRender, FarImpactPlaysSilentlyAndListenerMovesAreHeard) {
  SoundListener far_away;
  // 20 away from the impact, past the distance of 15 where the gain is zero.
  far_away.position = glm::vec3(20.0f, 0.5f, 0.5f);
  *listener->lock() = far_away;
  ImpactVoice voice(listener, samples(std::vector<int16_t>(1000, 16384)), 1, 1000,
                    ImpactSource{glm::vec3(0.0f, 0.5f, 0.5f), glm::vec3(0.0f), 1.0f});
  std::vector<float> left, right;
  // An inaudible voice still appends frames and reports that it goes on; if it ended here, the
  // listener could not hear it after coming closer.
  EXPECT_TRUE(voice.render(left, right, 10'000));
  ASSERT_EQ(left.size(), 10u);
  for (float x : left) EXPECT_EQ(x, 0.0f);

  // The listener walks up to the impact, which lies straight to its right.
  SoundListener near;
  near.position = glm::vec3(-0.1f, 0.5f, 0.5f);
  *listener->lock() = near;
  left.clear();
  right.clear();
  EXPECT_TRUE(voice.render(left, right, 1'000));
  // At distance 0.1 the gain is full and the volume is capped at 0.7, so only the pan separates
  // the sides. One millisecond at 1 kHz gives the single frame read here.
  EXPECT_NEAR(left[0], 0.5f * 0.7f * 0.3826834f, 1e-6f);
  EXPECT_NEAR(right[0], 0.5f * 0.7f * 0.9238795f, 1e-6f);
}

}  // namespace
}  // namespace kmedia
