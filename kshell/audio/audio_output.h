#pragma once

// Sound output on the system's default output device, over SDL2 audio: one stream of 32-bit float
// samples, interleaved by channel, at the device's own rate and channel count.
//
//   auto out = kshell::AudioOutput::open_default();      // paused; fails when there is no device
//   if (!out) return log(out.error().message());
//   AudioFormat f = out->format();
//   out->start([](std::span<float> buffer) { fill(buffer); },
//              [](std::string_view error) { log(error); });
//
// The data callback runs on the audio thread and must fill the whole buffer. The error callback is called
// on the same thread, once, when the device goes away while the stream runs; the stream is then neither
// stopped nor reopened. Destroying the AudioOutput closes the stream.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kshell {

struct AudioFormat {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
};

enum class AudioOutputErrorKind {
  NoDevice,  // no audio driver or device could be brought up
  Stream,    // the stream could not be opened on the default device
  Play,      // the stream did not start
};

struct AudioOutputError {
  AudioOutputErrorKind kind;
  std::string detail;  // the audio library's own text

  // "SDL2: no default output device", "SDL2 stream: <detail>", "SDL2 play: <detail>".
  std::string message() const;
};

class AudioOutput {
 public:
  using DataCallback = std::move_only_function<void(std::span<float> interleaved)>;
  using ErrorCallback = std::move_only_function<void(std::string_view message)>;

  // Opens a paused stream on the default output device.
  static std::expected<AudioOutput, AudioOutputError> open_default();

  AudioOutput(AudioOutput&&) noexcept;
  AudioOutput& operator=(AudioOutput&&) noexcept;
  ~AudioOutput();

  AudioFormat format() const;
  // Installs the callbacks and starts the stream. Called once.
  std::expected<void, AudioOutputError> start(DataCallback data, ErrorCallback error);

 private:
  struct Device;
  explicit AudioOutput(std::unique_ptr<Device> device);
  std::unique_ptr<Device> device_;
};

}  // namespace kshell
