#include "kshell/audio/audio_output.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

namespace kshell {
namespace {

// SDL picks its audio driver from SDL_AUDIODRIVER when the audio subsystem starts; every AudioOutput
// starts and stops it, so each test can choose.
void use_audio_driver(const char* name) { setenv("SDL_AUDIODRIVER", name, 1); }

TEST(AudioOutput, NoDeviceIsAnErrorWithTheLibraryName) {
  use_audio_driver("no-such-driver");
  auto out = AudioOutput::open_default();
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind, AudioOutputErrorKind::NoDevice);
  EXPECT_EQ(out.error().message(), "SDL2: no default output device");
}

TEST(AudioOutput, ErrorTexts) {
  EXPECT_EQ((AudioOutputError{AudioOutputErrorKind::Stream, "busy"}.message()), "SDL2 stream: busy");
  EXPECT_EQ((AudioOutputError{AudioOutputErrorKind::Play, "gone"}.message()), "SDL2 play: gone");
}

TEST(AudioOutput, StreamsFloatFramesToTheDataCallback) {
  use_audio_driver("dummy");
  auto out = AudioOutput::open_default();
  ASSERT_TRUE(out.has_value()) << out.error().message();
  const AudioFormat format = out->format();
  EXPECT_GT(format.sample_rate, 0u);
  EXPECT_GE(format.channels, 1u);

  std::atomic<int> calls{0};
  std::atomic<size_t> samples{0};
  std::atomic<int> errors{0};
  ASSERT_TRUE(out->start(
      [&](std::span<float> buffer) {
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        samples = buffer.size();
        ++calls;
      },
      [&](std::string_view) { ++errors; }));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (calls.load() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_GE(calls.load(), 2);
  EXPECT_GT(samples.load(), 0u);
  EXPECT_EQ(samples.load() % format.channels, 0u);
  EXPECT_EQ(errors.load(), 0);

  // Closing stops the callbacks, and the device can be opened again. Nothing may come for several
  // callback periods (one period plays one buffer) after the close.
  std::optional<AudioOutput> held(std::move(*out));
  held.reset();
  const int after_close = calls.load();
  const auto period = std::chrono::duration<double>(double(samples.load()) / format.channels / format.sample_rate);
  std::this_thread::sleep_for(5 * period);
  EXPECT_EQ(calls.load(), after_close);
  EXPECT_TRUE(AudioOutput::open_default().has_value());
}

}  // namespace
}  // namespace kshell
