#include "klib/utils/image_utils/anim_image_decoder.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include <fmt/format.h>

#include "klib/sync/locks/tiny_lock.h"
#include "klib/task/task.h"
#include "klib/utils/image_utils/image_helpers.h"
#include "klib/utils/notifier/cycle_notifier.h"

namespace klib {

struct AnimDecodeShared {
  // What the owner and the task share, under the lock. The lock is held for a few moves only, never
  // while a frame is decoded or a file opened.
  struct Guarded {
    AnimCommand command;
    uint64_t commands = 0;  // how many commands the owner has given
    std::optional<AnimFrame> current;
    // Set by restart: the task opens the frames again before it decodes the next one, and drops
    // whatever it was decoding meanwhile.
    bool restart_pending = false;
    AnimImgDecodeTask::OnEvent on_event;  // called with the lock held
  };

  AnimDecodeShared(ImageSource src, std::unique_ptr<FrameDecoder> dec, AnimFormat format,
                   AnimImgDecodeTask::OnEvent on_event)
      : lock(Guarded{{}, 0, std::nullopt, false, std::move(on_event)}),
        source(std::move(src)),
        width(dec->width()),
        height(dec->height()),
        kind(format),
        decoder(std::move(dec)) {}

  TinyLock<Guarded> lock;
  std::atomic<uint8_t> closed{0};  // set under the lock, read without it
  CycleNotifier notifier;          // notified after every change of the command
  const ImageSource source;
  const uint32_t width;
  const uint32_t height;
  const AnimFormat kind;

  // Touched only by the task's blocking steps, which run one at a time.
  std::unique_ptr<FrameDecoder> decoder;  // none once the frames have ended
  uint64_t next_index = 0;                // frames taken from `decoder` since it was opened

  // Delivers an event unless the owner is gone.
  void emit(Guarded& g, AnimEvent ev) {
    if (!closed.load(std::memory_order_relaxed)) g.on_event(std::move(ev));
  }
};

namespace {

using Guarded = AnimDecodeShared::Guarded;

// A blocking step whose work a restart made pointless.
struct Superseded {};
using StepResult = std::variant<AnimFrame, AnimEnd, ImageError, Superseded>;

bool take_restart(AnimDecodeShared& st) { return std::exchange(st.lock.lock()->restart_pending, false); }

ImageResult<void> reopen(AnimDecodeShared& st) {
  auto dec = open_frame_decoder(st.source, st.kind == AnimFormat::WebP);
  if (!dec) return std::unexpected(dec.error());
  st.decoder = std::move(*dec);
  st.next_index = 0;
  return {};
}

// The next frame of the decoder, the end (the decoder is dropped), or the decoding error.
std::variant<AnimFrame, AnimEnd, ImageError> next_anim_frame(AnimDecodeShared& st) {
  if (!st.decoder) return AnimEnd{};
  auto step = st.decoder->next();
  if (!step) return ImageError{"decode error: " + step.error().text};
  if (!*step) {
    st.decoder.reset();
    return AnimEnd{};
  }
  ++st.next_index;
  AnimationFrame& f = **step;
  return AnimFrame{std::move(f.rgba), uint64_t{f.delay_numer_ms} * 1'000'000 / f.delay_denom_ms};
}

// Makes `frame` the current one unless a restart came in meanwhile.
StepResult publish(AnimDecodeShared& st, AnimFrame frame) {
  std::optional<AnimFrame> copy = frame;  // copied before taking the lock
  {
    auto g = st.lock.lock();
    if (g->restart_pending) return Superseded{};
    std::swap(g->current, copy);
  }
  return frame;  // `copy` now holds the previous frame, freed outside the lock
}

StepResult decode_next_blocking(AnimDecodeShared& st) {
  if (take_restart(st)) {
    // A failed re-open keeps the old frames; counting starts again all the same.
    if (!reopen(st)) st.next_index = 0;
  }
  auto step = next_anim_frame(st);
  if (auto* frame = std::get_if<AnimFrame>(&step)) return publish(st, std::move(*frame));
  if (st.lock.lock()->restart_pending) return Superseded{};
  return std::visit([](auto&& v) -> StepResult { return std::move(v); }, std::move(step));
}

// Decodes up to frame n, opening the frames again when n is behind them.
StepResult seek_frame_blocking(AnimDecodeShared& st, uint64_t n) {
  if (take_restart(st) || st.next_index > n) {
    if (auto r = reopen(st); !r) return r.error();
  }
  std::optional<AnimFrame> last;
  for (uint64_t i = st.next_index; i <= n; ++i) {
    auto step = next_anim_frame(st);
    if (auto* err = std::get_if<ImageError>(&step)) return std::move(*err);
    if (std::holds_alternative<AnimEnd>(step)) {
      return ImageError{fmt::format("Frame {} not available (total frames: {})", n, i)};
    }
    last = std::move(std::get<AnimFrame>(step));
  }
  return publish(st, std::move(*last));
}

// Sets the command back to idle unless the owner gave another since the task read it (`commands` was
// the count then), then delivers `ev`.
void finish_command(AnimDecodeShared& st, uint64_t commands, AnimEvent ev) {
  auto g = st.lock.lock();
  if (g->commands == commands) g->command = {};
  st.emit(*g, std::move(ev));
}

// Waits out a frame's delay in slices of at most a second. A command given after the one that is being
// played (`commands` is the count read with it), or closing, cuts it short. A wake-up may also come from
// the command being played, notified just after the task had read it: that one is slept through.
Future<void> wait_delay(AnimDecodeShared& st, CycleListener& listener, std::chrono::nanoseconds delay,
                        uint64_t commands) {
  const auto start = Clock::now();
  while (!st.closed.load(std::memory_order_relaxed)) {
    auto elapsed = Clock::now() - start;
    if (elapsed >= delay) break;
    auto slice = std::min<std::chrono::nanoseconds>(delay - elapsed, std::chrono::seconds(1));
    auto won =
        co_await select(sleep(std::chrono::ceil<std::chrono::microseconds>(slice)), CycleNotifier::wait_next(listener));
    if (won.index() == 1 && (!std::get<1>(won) || st.lock.lock()->commands != commands)) break;
  }
}

Future<void> anim_decode_loop(std::shared_ptr<AnimDecodeShared> st) {
  std::optional<CycleListener> listener = st->notifier.listen(0);
  if (!listener) co_return;
  for (;;) {
    AnimCommand cmd;
    uint64_t commands;
    {
      auto g = st->lock.lock();
      if (st->closed.load(std::memory_order_relaxed)) co_return;
      cmd = g->command;
      commands = g->commands;
    }
    switch (cmd.kind) {
      case AnimCommand::Kind::Idle:
        if (!co_await CycleNotifier::wait_next(*listener)) co_return;
        break;
      case AnimCommand::Kind::Play: {
        // The job is made outside the co_await expression: g++ 12 destroys a lambda that is a temporary
        // of such an expression twice, and its captures with it.
        auto job = AppRuntime::spawn_blocking([st] { return decode_next_blocking(*st); });
        StepResult step = co_await std::move(job);
        if (auto* frame = std::get_if<AnimFrame>(&step)) {
          auto delay = std::chrono::nanoseconds(frame->delay_ns);
          {
            auto g = st->lock.lock();
            st->emit(*g, std::move(*frame));
          }
          co_await wait_delay(*st, *listener, delay, commands);
        } else if (auto* err = std::get_if<ImageError>(&step)) {
          finish_command(*st, commands, std::move(*err));
        } else if (std::holds_alternative<AnimEnd>(step)) {
          finish_command(*st, commands, AnimEnd{});
        }
        break;
      }
      case AnimCommand::Kind::Seek: {
        auto job = AppRuntime::spawn_blocking([st, n = cmd.index] { return seek_frame_blocking(*st, n); });
        StepResult step = co_await std::move(job);
        if (auto* frame = std::get_if<AnimFrame>(&step)) {
          finish_command(*st, commands, std::move(*frame));
        } else if (std::holds_alternative<ImageError>(step)) {
          finish_command(*st, commands, ImageError{fmt::format("Frame {} not available", cmd.index)});
        }
        break;
      }
    }
  }
}

}  // namespace

ImageResult<AnimImgDecodeTask> AnimImgDecodeTask::create(ImageSource source, OnEvent on_event) {
  auto format = detect_anim_format(source);
  if (!format) return std::unexpected(format.error());
  if (!*format) return std::unexpected(ImageError{"Unsupported animated image format"});
  auto decoder = open_frame_decoder(source, *format == AnimFormat::WebP);
  if (!decoder) return std::unexpected(decoder.error());
  auto st = std::make_shared<AnimDecodeShared>(std::move(source), std::move(*decoder), **format, std::move(on_event));
  AppRuntime::spawn(anim_decode_loop(st)).detach();
  return AnimImgDecodeTask(std::move(st));
}

AnimImgDecodeTask& AnimImgDecodeTask::operator=(AnimImgDecodeTask&& other) noexcept {
  if (this != &other) {
    close();
    st_ = std::move(other.st_);
  }
  return *this;
}

AnimImgDecodeTask::~AnimImgDecodeTask() { close(); }

void AnimImgDecodeTask::close() {
  if (!st_) return;
  {
    auto g = st_->lock.lock();
    st_->closed.store(1, std::memory_order_relaxed);
  }
  st_->notifier.close();
  st_.reset();
}

void AnimImgDecodeTask::play() { give({AnimCommand::Kind::Play, 0}); }

void AnimImgDecodeTask::restart() { give({}, true); }

void AnimImgDecodeTask::give(AnimCommand command, bool restart) {
  {
    auto g = st_->lock.lock();
    g->command = command;
    ++g->commands;
    if (restart) {
      g->current.reset();
      g->restart_pending = true;
    }
  }
  st_->notifier.notify();
}

void AnimImgDecodeTask::seek(uint64_t index) { give({AnimCommand::Kind::Seek, index}); }

uint32_t AnimImgDecodeTask::width() const { return st_->width; }
uint32_t AnimImgDecodeTask::height() const { return st_->height; }
AnimFormat AnimImgDecodeTask::kind() const { return st_->kind; }
std::optional<AnimFrame> AnimImgDecodeTask::current() const { return st_->lock.lock()->current; }
AnimCommand AnimImgDecodeTask::command() const { return st_->lock.lock()->command; }

}  // namespace klib
