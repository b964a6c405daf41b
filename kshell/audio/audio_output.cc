#include "kshell/audio/audio_output.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <utility>

namespace kshell {

struct AudioOutput::Device {
  SDL_AudioDeviceID id = 0;
  AudioFormat format;
  DataCallback data;
  ErrorCallback error;
  bool lost = false;  // the device went away; reported once

  ~Device() {
    if (id != 0) SDL_CloseAudioDevice(id);  // waits for the audio thread
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  static void callback(void* user, Uint8* stream, int len) {
    auto* self = static_cast<Device*>(user);
    std::span<float> out(reinterpret_cast<float*>(stream), static_cast<size_t>(len) / sizeof(float));
    if (!self->lost && SDL_GetAudioDeviceStatus(self->id) == SDL_AUDIO_STOPPED) {
      self->lost = true;
      self->error("SDL2: output device lost");
    }
    self->data(out);
  }
};

std::string AudioOutputError::message() const {
  switch (kind) {
    case AudioOutputErrorKind::NoDevice: return "SDL2: no default output device";
    case AudioOutputErrorKind::Stream: return "SDL2 stream: " + detail;
    case AudioOutputErrorKind::Play: return "SDL2 play: " + detail;
  }
  return detail;
}

std::expected<AudioOutput, AudioOutputError> AudioOutput::open_default() {
  // The process's Ctrl-C handling is its own; SDL must not take the signals over.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    return std::unexpected(AudioOutputError{AudioOutputErrorKind::NoDevice, SDL_GetError()});
  }
  auto device = std::make_unique<Device>();

  // Ask for the device's own format where the driver tells it; the stream follows the device anyway.
  SDL_AudioSpec want{};
  SDL_AudioSpec preferred{};
  char* name = nullptr;
  if (SDL_GetDefaultAudioInfo(&name, &preferred, 0) == 0) {
    want.freq = preferred.freq;
    want.channels = preferred.channels;
    SDL_free(name);
  } else {
    want.freq = 48000;
    want.channels = 2;
  }
  want.format = AUDIO_F32SYS;
  want.samples = 0;  // the library's default buffer size
  want.callback = &Device::callback;
  want.userdata = device.get();
  SDL_AudioSpec have{};
  device->id =
      SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
  if (device->id == 0) {
    return std::unexpected(AudioOutputError{AudioOutputErrorKind::Stream, SDL_GetError()});
  }
  device->format = AudioFormat{static_cast<uint32_t>(std::max(have.freq, 0)), have.channels};
  return AudioOutput(std::move(device));
}

AudioOutput::AudioOutput(std::unique_ptr<Device> device) : device_(std::move(device)) {}
AudioOutput::AudioOutput(AudioOutput&&) noexcept = default;
AudioOutput& AudioOutput::operator=(AudioOutput&&) noexcept = default;
AudioOutput::~AudioOutput() = default;

AudioFormat AudioOutput::format() const { return device_->format; }

std::expected<void, AudioOutputError> AudioOutput::start(DataCallback data, ErrorCallback error) {
  // The device is paused until now, so its thread has not called back yet; unpausing publishes these.
  device_->data = std::move(data);
  device_->error = std::move(error);
  SDL_PauseAudioDevice(device_->id, 0);
  if (SDL_GetAudioDeviceStatus(device_->id) != SDL_AUDIO_PLAYING) {
    return std::unexpected(AudioOutputError{AudioOutputErrorKind::Play, SDL_GetError()});
  }
  return {};
}

}  // namespace kshell
