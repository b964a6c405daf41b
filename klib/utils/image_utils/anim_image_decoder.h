#pragma once

// Plays a GIF or WebP animation for a widget: a task on the global runtime decodes one frame at a
// time on the blocking threads, waits out each frame's delay and hands every frame to the owner's
// callback. The owner steers it with play, restart and seek.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "klib/utils/image_utils/types.h"

namespace klib {

struct AnimFrame {
  std::vector<uint8_t> data;  // RGBA of the whole canvas, width * height * 4 bytes, rows top to bottom
  uint64_t delay_ns = 0;      // how long the frame stays
};

// The animation has no further frame.
struct AnimEnd {
  bool operator==(const AnimEnd&) const = default;
};

using AnimEvent = std::variant<AnimFrame, AnimEnd, ImageError>;

struct AnimCommand {
  enum class Kind : uint64_t { Idle = 0, Play = 1, Seek = 2 };
  Kind kind = Kind::Idle;
  uint64_t index = 0;  // for Seek: the frame to show
};

struct AnimDecodeShared;

class AnimImgDecodeTask {
 public:
  // Runs on a runtime worker with the task's lock held: it must not call the task's own operations.
  using OnEvent = std::move_only_function<void(AnimEvent)>;

  // Reads the canvas size, opens the frames and starts the decoding task, idle. Fails with
  // "Unsupported animated image format" for a source that is neither GIF nor WebP.
  static ImageResult<AnimImgDecodeTask> create(ImageSource source, OnEvent on_event);

  AnimImgDecodeTask(AnimImgDecodeTask&&) noexcept = default;
  AnimImgDecodeTask& operator=(AnimImgDecodeTask&&) noexcept;
  // Ends the task at its next check; no event follows.
  ~AnimImgDecodeTask();

  // Shows frames one after another until the end.
  void play();
  // Goes idle and starts again from the first frame at the next play or seek.
  void restart();
  // Shows frame `index` (counted from 0), then goes idle; "Frame {index} not available" when it
  // cannot be shown.
  void seek(uint64_t index);

  uint32_t width() const;
  uint32_t height() const;
  AnimFormat kind() const;
  // The frame decoded last, by playing or seeking.
  std::optional<AnimFrame> current() const;
  AnimCommand command() const;

 private:
  explicit AnimImgDecodeTask(std::shared_ptr<AnimDecodeShared> st) : st_(std::move(st)) {}
  // Sets the command (and with `restart`, asks for the frames from the start), then wakes the task.
  void give(AnimCommand command, bool restart = false);
  void close();

  std::shared_ptr<AnimDecodeShared> st_;
};

}  // namespace klib
