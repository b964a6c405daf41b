#pragma once

// The mixer of short sounds: the voices that play now, mixed by the output stream's callback
// (mix_stream.h) on the audio thread.
//
//   auto mixer = std::make_shared<kmedia::Mixer>(48000);
//   mixer->add_voice(std::make_unique<MyVoice>(...));   // dropped unless an output consumes voices
//
// Voices are rendered and removed only by the output callback, so a mixer without a running output
// takes no voices: they would never end. The number of voices playing at once is capped as well.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kmedia {

// One sound the mixer plays.
class MixVoice {
 public:
  virtual ~MixVoice() = default;
  // The rate, in Hz, of the frames `render` produces.
  virtual uint32_t sample_rate() const = 0;
  // Appends the next `duration_us` microseconds of the voice to both lists; false when the voice ended.
  virtual bool render(std::vector<float>& left, std::vector<float>& right, uint64_t duration_us) = 0;
};

// Most voices that play at once; an impact beyond them is not heard.
inline constexpr std::size_t kMaxVoices = 1024;

struct MixState {
  std::vector<std::unique_ptr<MixVoice>> voices;  // in order of arrival
  std::vector<float> scratch_left;                // what one voice rendered, reused for every voice
  std::vector<float> scratch_right;
  uint32_t output_rate = 1;  // the rate the mix is produced at
  float threshold = 0.9f;    // soft-limit threshold
  bool has_output = false;   // an output stream consumes the voices
};

// The MixState behind its mutex, shared by the producers of voices and the output callback.
class Mixer {
 public:
  explicit Mixer(uint32_t output_rate);
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;

  struct Locked {
    std::unique_lock<std::mutex> guard;
    MixState& state;
  };
  Locked lock();

  // Appends a voice when an output consumes voices and fewer than kMaxVoices play; false when dropped.
  bool add_voice(std::unique_ptr<MixVoice> voice);
  // The rate of the mix: the output device's, at least 1.
  void set_output_rate(uint32_t rate);
  // Whether an output stream consumes the voices. Without one, the voices left are dropped.
  void set_has_output(bool has_output);

 private:
  std::mutex mu_;
  MixState state_;
};

}  // namespace kmedia
