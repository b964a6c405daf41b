/*
 * Connects a mixer to the default output device and keeps the running stream in a thread-local
 * slot. Opening clears the slot, reads the device's format into the playback and the mixer, starts
 * the callback, then raises the mixer's has-output flag; destroying the slot's content lowers it
 * again.
 */
#include "games/knockrow/sound/audio_output.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "klib/macros/logger.h"
#include "kmedia/kmedia_core/audio_effects/mix_stream.h"
#include "kshell/audio/audio_output.h"

namespace knockrow {
namespace {

// The stream of this thread, with what its data callback mixes from.
struct OpenStream {
  kshell::AudioOutput output;
  std::shared_ptr<kmedia::Mixer> mixer;

  // A move leaves the source's mixer null, so only the object that still holds the mixer lowers
  // the flag.
  ~OpenStream() {
    if (mixer) mixer->set_has_output(false);
  }
  OpenStream(kshell::AudioOutput out, std::shared_ptr<kmedia::Mixer> m) : output(std::move(out)), mixer(std::move(m)) {}
  OpenStream(OpenStream&&) = default;
};

thread_local std::optional<OpenStream> t_stream;

}  // namespace

std::expected<void, std::string> open_audio_output(AudioPlayback& playback) {
  // Some drivers open the default device only once: the earlier stream goes first.
  t_stream.reset();

  auto output = kshell::AudioOutput::open_default();
  if (!output) return std::unexpected(output.error().message());
  const kshell::AudioFormat format = output->format();
  playback.sample_rate = format.sample_rate;
  playback.channels = format.channels;
  playback.mixer->set_output_rate(std::max<uint32_t>(1, format.sample_rate));

  // The lambda copies this pointer, so the state lives as long as the callback does.
  auto state = std::make_shared<kmedia::MixStreamState>(playback.mixer, playback.master_volume, format.channels,
                                                        format.sample_rate);
  auto started =
      output->start([state](std::span<float> out) { kmedia::mix_stream_callback(*state, out); }, &audio_error_callback);
  if (!started) return std::unexpected(started.error().message());
  // Must come after the reset above: reopening for the same mixer lowers the flag first, and this
  // raises it again.
  playback.mixer->set_has_output(true);
  t_stream.emplace(std::move(*output), playback.mixer);
  return {};
}

void audio_error_callback(std::string_view error) { KLOG_ERROR("knockrow_lib::sound", "audio error: {}", error); }

}  // namespace knockrow
