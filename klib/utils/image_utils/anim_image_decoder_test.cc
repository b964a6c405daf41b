/*
 * Drives AnimImgDecodeTask through its public handle on generated GIF and WebP data and checks the
 * events that reach its callback. Events arrive on a runtime worker, so EventLog stores them under
 * a mutex and the tests block in wait_for until enough are there, then compare them with the
 * canvases and delays kept in an Animation. GatedProvider stops a decode inside its reader, which
 * lets a test act while a frame is half done.
 */
#include "klib/utils/image_utils/anim_image_decoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "klib/testing/eventually.h"
#include "klib/utils/image_utils/testing/image_fixtures.h"

namespace klib {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

using testing::eventually;
using testing::kPatience;

struct Recorded {
  AnimEvent event;
  // Taken inside the callback, so the gap between two events measures delivery and not when the
  // test thread woke up.
  steady_clock::time_point at;
};

// Collects a task's events; the callback it hands out keeps `alive` until the task lets go of it.
class EventLog {
 public:
  AnimImgDecodeTask::OnEvent callback() {
    // The callback shares ownership of the state, so it stays usable even if it outlives the log.
    // `alive` is not read; holding it is what callback_released observes.
    return [st = st_, alive = alive_](AnimEvent ev) {
      {
        std::lock_guard lock(st->mu);
        st->events.push_back({std::move(ev), steady_clock::now()});
      }
      st->cv.notify_all();
    };
  }

  // The first n events, once they are there.
  std::vector<Recorded> wait_for(size_t n) {
    // Returns everything recorded, which may be more than n. After a timeout the list is shorter,
    // so callers assert its size before they index it.
    std::unique_lock lock(st_->mu);
    EXPECT_TRUE(st_->cv.wait_for(lock, kPatience, [&] { return st_->events.size() >= n; }))
        << "only " << st_->events.size() << " of " << n << " events";
    return st_->events;
  }

  size_t size() {
    std::lock_guard lock(st_->mu);
    return st_->events.size();
  }

  // Whether the task has let go of its callback (it has ended, or was never started).
  bool callback_released() {
    // With the log's own reference gone, only callbacks keep the object alive, and weak_ expires
    // with the last of them. Call this last: a callback handed out afterwards would carry an empty
    // pointer and go unnoticed.
    alive_.reset();
    return eventually([&] { return weak_.expired(); });
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Recorded> events;
  };
  std::shared_ptr<State> st_ = std::make_shared<State>();
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  // Must stay declared after alive_, from which it is initialized.
  std::weak_ptr<int> weak_ = alive_;
};

// The result refers into `r`, which has to outlive it; the static empty frame gives a failed check
// something valid to return.
const AnimFrame& frame_of(const Recorded& r) {
  static const AnimFrame kNone;
  const auto* f = std::get_if<AnimFrame>(&r.event);
  EXPECT_NE(f, nullptr) << "not a frame";
  return f ? *f : kNone;
}

std::string error_of(const Recorded& r) {
  const auto* e = std::get_if<ImageError>(&r.event);
  EXPECT_NE(e, nullptr) << "not an error";
  return e ? e->text : "";
}

bool is_end(const Recorded& r) { return std::holds_alternative<AnimEnd>(r.event); }

// An animation and the canvases it shows, with their delays.
struct Animation {
  std::string name;
  std::vector<uint8_t> bytes;
  std::vector<std::vector<uint8_t>> canvases;
  std::vector<uint64_t> delays_ns;
};

// Four RGB triples: red, green, blue and a dark grey. A GIF colour table holds a power of two of
// entries, hence the fourth.
const std::vector<uint8_t> kPalette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};

std::vector<uint8_t> solid(uint32_t pixels, std::vector<uint8_t> rgba) {
  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < pixels; ++i) out.insert(out.end(), rgba.begin(), rgba.end());
  return out;
}

// Three 4 x 3 frames (red, green, blue) shown for the given hundredths of a second.
Animation three_frame_gif(std::vector<int> delays_cs = {2, 2, 2}) {
  Animation a{"gif", {}, {}, {}};
  std::vector<testing::GifFrame> frames;
  for (uint8_t i = 0; i < 3; ++i) {
    frames.push_back({0, 0, 4, 3, std::vector<uint8_t>(12, i), {}, delays_cs[i], 1});
    a.canvases.push_back(solid(12, {kPalette[i * 3], kPalette[i * 3 + 1], kPalette[i * 3 + 2], 255}));
    // A hundredth of a second is 10'000'000 ns, so the default 2 becomes 20'000'000. `delays_cs`
    // needs at least three entries.
    a.delays_ns.push_back(uint64_t(delays_cs[i]) * 10'000'000);
  }
  a.bytes = testing::write_gif(4, 3, kPalette, frames);
  return a;
}

Animation three_frame_webp() {
  // The three delays differ, so a delay paired with the wrong frame shows up. They are kept in
  // nanoseconds and written to the file in milliseconds: 30, 20 and 10.
  Animation a{"webp", {}, {}, {30'000'000, 20'000'000, 10'000'000}};
  std::vector<testing::WebpFrame> frames;
  for (uint32_t i = 0; i < 3; ++i) {
    a.canvases.push_back(testing::pattern_rgba(5, 2, i, i != 1));
    frames.push_back({a.canvases.back(), int(a.delays_ns[i] / 1'000'000)});
  }
  a.bytes = testing::write_animated_webp(5, 2, frames);
  return a;
}

ImageResult<AnimImgDecodeTask> start(const std::vector<uint8_t>& bytes, EventLog& log) {
  return AnimImgDecodeTask::create(ImageSource::from_bytes(bytes), log.callback());
}

TEST(AnimImgDecodeTaskTest, PlaysEveryFrameWithItsDelayThenEndsAndRestarts) {
  for (const Animation& anim : {three_frame_gif(), three_frame_webp()}) {
    SCOPED_TRACE(anim.name);
    EventLog log;
    auto task = start(anim.bytes, log);
    ASSERT_TRUE(task.has_value()) << task.error().text;
    EXPECT_EQ(task->width() * task->height() * 4, anim.canvases[0].size());
    EXPECT_EQ(task->command().kind, AnimCommand::Kind::Idle);
    EXPECT_FALSE(task->current().has_value());

    task->play();
    // Three frames and the end. In the loop below, i = 2 compares the last frame with the end
    // event, which also waits for that frame's delay.
    auto events = log.wait_for(4);
    ASSERT_EQ(events.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(frame_of(events[i]).data, anim.canvases[i]) << "frame " << i;
      EXPECT_EQ(frame_of(events[i]).delay_ns, anim.delays_ns[i]) << "frame " << i;
      // The next frame never comes before this one's time is up.
      EXPECT_GE(events[i + 1].at - events[i].at, std::chrono::nanoseconds(anim.delays_ns[i])) << "frame " << i;
    }
    EXPECT_TRUE(is_end(events[3]));
    // finish_command resets the command before it delivers the event, under one lock, so whoever
    // has seen the end also sees Idle.
    EXPECT_EQ(task->command().kind, AnimCommand::Kind::Idle);
    ASSERT_TRUE(task->current().has_value());
    EXPECT_EQ(task->current()->data, anim.canvases[2]);

    task->restart();
    // restart() clears the current frame itself, under the lock, so this holds without waiting for
    // the task.
    EXPECT_FALSE(task->current().has_value());
    task->play();
    // The log still holds the first four events; the second round adds three frames and an end at
    // indexes 4 to 7.
    events = log.wait_for(8);
    ASSERT_EQ(events.size(), 8u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(frame_of(events[4 + i]).data, anim.canvases[i]) << "frame " << i;
    EXPECT_TRUE(is_end(events[7]));
  }
}

TEST(AnimImgDecodeTaskTest, SeekShowsOneFrameThenIdles) {
  const Animation anim = three_frame_gif({100, 100, 100});  // long delays: a seek does not wait them out
  EventLog log;
  auto task = start(anim.bytes, log);
  ASSERT_TRUE(task.has_value());
  // Covers both ways to reach a frame. The second seek to 0 finds next_index at 1 and opens the
  // frames again; 2 is reached by decoding on through 1 and 2; 1 lies behind and reopens; the last
  // 2 is simply the next frame.
  const std::pair<uint64_t, int> steps[] = {{0, 0}, {0, 0}, {2, 2}, {1, 1}, {2, 2}};
  size_t seen = 0;
  for (auto [index, canvas] : steps) {
    task->seek(index);
    auto events = log.wait_for(++seen);
    ASSERT_EQ(events.size(), seen);
    EXPECT_EQ(frame_of(events.back()).data, anim.canvases[canvas]) << "seek " << index;
    EXPECT_EQ(task->command().kind, AnimCommand::Kind::Idle);
    EXPECT_EQ(task->current()->data, anim.canvases[canvas]);
  }
  task->seek(5);
  auto events = log.wait_for(++seen);
  ASSERT_EQ(events.size(), seen);
  // The blocking step's own message also names the total, here 3; the loop replaces it with this
  // shorter text.
  EXPECT_EQ(error_of(events.back()), "Frame 5 not available");
  EXPECT_EQ(task->command().kind, AnimCommand::Kind::Idle);
}

TEST(AnimImgDecodeTaskTest, PlayDuringALongDelayShowsTheNextFrameAtOnce) {
  const Animation anim = three_frame_gif({1000, 1000, 0});  // ten seconds each
  EventLog log;
  auto task = start(anim.bytes, log);
  ASSERT_TRUE(task.has_value());
  task->play();
  log.wait_for(1);
  // Raises the command count, so wait_delay no longer finds the count it started with and gives up
  // the rest of the ten seconds.
  task->play();
  auto events = log.wait_for(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(frame_of(events[1]).data, anim.canvases[1]);
  EXPECT_LT(events[1].at - events[0].at, 5s);
}

TEST(AnimImgDecodeTaskTest, DroppingTheHandleEndsTheTaskWithoutMoreEvents) {
  EventLog log;
  {
    auto task = start(three_frame_gif({1000, 1000, 1000}).bytes, log);
    ASSERT_TRUE(task.has_value());
    task->play();
    log.wait_for(1);
  }
  // The task is inside a ten-second delay when the handle goes. Closing wakes it, the loop
  // returns, and the shared state goes together with the callback.
  EXPECT_TRUE(log.callback_released());
  // Checked after the release, when no callback is left that could still add an event.
  EXPECT_EQ(log.size(), 1u);
}

TEST(AnimImgDecodeTaskTest, CreationErrors) {
  const auto png = testing::write_png({2, 2, 6, 8}, testing::pattern_rgba(2, 2));
  auto huge = testing::write_gif(1, 1, kPalette, {{0, 0, 1, 1, {0}}});
  // A GIF stores width and height as 16-bit little-endian values right after its six-byte
  // signature. At four bytes a pixel this canvas would need about 17 GB.
  huge[6] = huge[7] = huge[8] = huge[9] = 0xFF;  // a 65535 x 65535 canvas
  auto cut = three_frame_gif().bytes;
  // Signature and screen descriptor take 13 bytes, so this ends inside them. The hand-written case
  // below has all 13 and announces a colour table (0x80) that never comes, so it fails later and
  // with another text.
  cut.resize(11);
  const std::pair<std::vector<uint8_t>, std::string> cases[] = {
      {png, "Unsupported animated image format"},
      {std::vector<uint8_t>(10, 'G'), "failed to fill whole buffer"},
      {cut, "failed to fill whole buffer"},
      {std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0},
       "GIF decoding failed: unexpected end of data"},
      {huge, "Image too large: decoding needs more than the memory limit of 50000000 bytes"},
  };
  for (const auto& [bytes, text] : cases) {
    EventLog log;
    auto task = start(bytes, log);
    ASSERT_FALSE(task.has_value()) << text;
    EXPECT_EQ(task.error().text, text);
    // A failed create must not leave a task or anything else holding the callback.
    EXPECT_TRUE(log.callback_released()) << text;
  }
  EventLog log;
  auto missing = AnimImgDecodeTask::create(ImageSource::from_path("/nonexistent.gif"), log.callback());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");
}

TEST(AnimImgDecodeTaskTest, DecodeErrorIdlesAndKeepsTheDecoder) {
  Animation anim = three_frame_gif({0, 0, 0});
  auto one_frame = testing::write_gif(4, 3, kPalette, {{0, 0, 4, 3, std::vector<uint8_t>(12, 0), {}, 0, 1}});
  // The one-frame file ends in a one-byte trailer, so its size less one is where the second frame
  // starts; five bytes of that frame remain.
  anim.bytes.resize(one_frame.size() + 4);  // into the second frame
  EventLog log;
  auto task = start(anim.bytes, log);
  ASSERT_TRUE(task.has_value());
  task->play();
  auto events = log.wait_for(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(frame_of(events[0]).data, anim.canvases[0]);
  EXPECT_EQ(error_of(events[1]), "decode error: GIF decoding failed: unexpected end of data");
  EXPECT_EQ(task->command().kind, AnimCommand::Kind::Idle);
  // The error left the decoder in place, so this asks it again and gets the same error. Had it
  // been dropped, the event would be AnimEnd.
  task->play();
  events = log.wait_for(3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(error_of(events[2]), "decode error: GIF decoding failed: unexpected end of data");
}

// A provider whose reader, once armed, stops at a given offset until released, so that a frame
// decode can be held in the middle.
class GatedProvider : public ImageSourceProvider {
 public:
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    // The initial value lets every read pass, so creation is not held.
    uint64_t at = UINT64_MAX;  // the first offset a held read starts at
    bool entered = false;
    bool released = false;
  };

  GatedProvider(std::shared_ptr<const std::vector<uint8_t>> bytes, std::shared_ptr<Gate> gate)
      : bytes_(std::move(bytes)), gate_(std::move(gate)) {}

  // Each open starts a reader at offset 0, but all of them share one gate, as do duplicates of the
  // provider.
  Future<ImageResult<Opened>> open() override { co_return Opened{std::make_unique<Reader>(bytes_, gate_), {}}; }
  std::unique_ptr<ImageSourceProvider> duplicate() const override {
    return std::make_unique<GatedProvider>(bytes_, gate_);
  }

 private:
  class Reader : public ImageReader {
   public:
    Reader(std::shared_ptr<const std::vector<uint8_t>> bytes, std::shared_ptr<Gate> gate)
        : bytes_(std::move(bytes)), gate_(std::move(gate)) {}
    ImageResult<size_t> read(std::span<uint8_t> buf) override {
      {
        std::unique_lock lock(gate_->mu);
        // Looks only at where a read starts, so one that begins just below `at` may run past it.
        // After the release no read is held again, including those of a reopened source.
        if (pos_ >= gate_->at && !gate_->released) {
          gate_->entered = true;
          gate_->cv.notify_all();
          gate_->cv.wait(lock, [&] { return gate_->released; });
        }
      }
      // Small reads, so that the codec's buffer does not read far ahead.
      size_t n = std::min({buf.size(), size_t{16}, bytes_->size() - std::min<size_t>(pos_, bytes_->size())});
      // At the end of the bytes n is 0, which tells the codec that no data is left.
      std::copy_n(bytes_->data() + pos_, n, buf.data());
      pos_ += n;
      return n;
    }
    ImageResult<void> seek(uint64_t pos) override {
      pos_ = pos;
      return {};
    }

   private:
    std::shared_ptr<const std::vector<uint8_t>> bytes_;
    std::shared_ptr<Gate> gate_;
    uint64_t pos_ = 0;
  };

  std::shared_ptr<const std::vector<uint8_t>> bytes_;
  std::shared_ptr<Gate> gate_;
};

TEST(AnimImgDecodeTaskTest, OwnerIsNotHeldUpByAFrameDecodeAndRestartDropsIt) {
  // Two frames; the second one large enough to need many reads.
  std::vector<uint8_t> noise(64 * 64);
  // 7919 leaves 3 when divided by 4, so the pixels repeat 0, 3, 2, 1, all valid indexes into
  // kPalette.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>((i * 7919) % 4);
  testing::GifFrame first{0, 0, 64, 64, std::vector<uint8_t>(64 * 64, 0), {}, 0, 1};
  auto bytes = std::make_shared<const std::vector<uint8_t>>(
      testing::write_gif(64, 64, kPalette, {first, {0, 0, 64, 64, noise, {}, 0, 1}}));
  // The file with only the first frame, less its trailer byte, ends where the second frame begins
  // in the full file.
  const size_t second_frame_at = testing::write_gif(64, 64, kPalette, {first}).size() - 1;
  auto gate = std::make_shared<GatedProvider::Gate>();

  EventLog log;
  auto task = AnimImgDecodeTask::create(ImageSource::Dyn(std::make_unique<GatedProvider>(bytes, gate)), log.callback());
  ASSERT_TRUE(task.has_value()) << task.error().text;
  {
    std::lock_guard lock(gate->mu);
    // Armed only after create has read what it needs. The offset lies four 16-byte reads into the
    // second frame, so the codec can read a little ahead and still deliver the first.
    gate->at = second_frame_at + 64;
  }
  task->play();
  {
    std::unique_lock lock(gate->mu);
    ASSERT_TRUE(gate->cv.wait_for(lock, kPatience, [&] { return gate->entered; }));
  }
  // The second frame's decode is stuck in its reader. The owner's calls still return at once.
  auto owner = std::async(std::launch::async, [&] {
    EXPECT_EQ(task->command().kind, AnimCommand::Kind::Play);
    // The first frame was published before the second decode began, so it is still the current
    // one.
    EXPECT_EQ(task->current()->data.size(), 64u * 64 * 4);
    task->restart();
  });
  // The wait is bounded so that a blocked owner fails the test. The gate opens before the
  // assertion because the future from std::async waits for its thread when destroyed, and an early
  // return would hang there.
  bool returned = owner.wait_for(kPatience) == std::future_status::ready;
  {
    std::lock_guard lock(gate->mu);
    gate->released = true;
  }
  gate->cv.notify_all();
  ASSERT_TRUE(returned);
  owner.get();

  // The frame decoded across the restart is dropped; playing starts again at the first frame.
  task->play();
  auto events = log.wait_for(2);
  // Playing goes on after the second event, so more may already be recorded.
  ASSERT_GE(events.size(), 2u);
  // Event 0 came before the restart, event 1 from the reopened frames. Had publish not returned
  // Superseded for the held decode, event 1 would be the noise frame.
  EXPECT_EQ(frame_of(events[0]).data, frame_of(events[1]).data);
  EXPECT_EQ(frame_of(events[1]).data, solid(64 * 64, {255, 0, 0, 255}));
}

}  // namespace
}  // namespace klib
