/*
 * Checks decoding, levelling and the conditions under which an impact gets a voice. The engines
 * here run without an audio stream: the tests read the mixer's voice list under its lock and set
 * the has-output flag by hand where a voice is to be accepted, so no callback drains the list
 * between checks.
 */
#include "games/knockrow/sound/sound_engine.h"

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

namespace knockrow {
namespace {

size_t voice_count(const SoundEngine& engine) { return engine.mixer()->lock().state.voices.size(); }

TEST(SoundEngine, BuiltInKnockDecodesNormalised) {
  SoundEngine engine;
  EXPECT_EQ(engine.impact_rate(), 48000u);
  EXPECT_EQ(engine.impact_channels(), 2u);
  const std::vector<int16_t>& samples = *engine.impact_samples();
  ASSERT_GT(samples.size(), 48000u / 10);  // some tenths of a second
  EXPECT_EQ(samples.size() % 2, 0u);
  int peak = 0;
  for (int16_t s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
  // Truncation can leave the peak at 16383. Since the gain stops at 4, this also needs a decoded
  // peak of about 4096 or more.
  EXPECT_NEAR(peak, 16384, 1);
  EXPECT_EQ(engine.mixer()->lock().state.output_rate, 48000u);
}

TEST(SoundEngine, BytesTheDecoderCannotReadGiveSilence) {
  // Repeated 0x5a holds no run of eleven set bits, the sync that starts an MPEG audio frame.
  const std::vector<uint8_t> junk(300, 0x5a);
  SoundEngine engine(junk);
  EXPECT_TRUE(engine.impact_samples()->empty());
  EXPECT_EQ(engine.impact_channels(), 1u);
}

TEST(NormalizeImpact, PeakTo16384WithAtMostFourTimesTheGain) {
  struct Case {
    std::vector<int16_t> in, out;
  } cases[] = {
      {{8192, -4096, 3}, {16384, -8192, 6}},
      {{1000, -3}, {4000, -12}},           // gain held at 4
      {{-32768, 32767}, {-16384, 16383}},  // |-32768| is the peak; 16383.5 truncates
      {{10000, 3, -3}, {16384, 4, -4}},    // 4.9152 truncates towards zero
      {{0, 0}, {0, 0}},                    // silence stays
      {{}, {}},
  };
  for (Case& c : cases) {
    normalize_impact(c.in);
    EXPECT_EQ(c.in, c.out);
  }
}

TEST(PlayImpactSound, QueuesAVoiceOnlyForAnOutputAndSomeEnergy) {
  SoundEngine engine;
  play_impact_sound(engine, glm::vec3(0.0f), glm::vec3(0.0f), 1e-3f);
  EXPECT_EQ(voice_count(engine), 0u);  // no output: nothing would ever play it

  engine.mixer()->set_has_output(true);
  // With the output flag now set, only the energy, below the 1e-8 threshold, keeps this voice out.
  play_impact_sound(engine, glm::vec3(0.0f), glm::vec3(0.0f), 1e-9f);
  EXPECT_EQ(voice_count(engine), 0u);
  play_impact_sound(engine, glm::vec3(20.0f, 0.0f, 0.0f), glm::vec3(0.0f), 1e-3f);  // far: silent, still a voice
  EXPECT_EQ(voice_count(engine), 1u);
}

}  // namespace
}  // namespace knockrow
