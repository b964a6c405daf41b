// Loading real files into a viewer in a test tree: which path each source takes, one error record per failure,
// nothing installed for a dropped viewer or a superseded load, animations that loop.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kgui/testing/test_tree.h"
#include "kgui/ui/ui_widgets/image_viewer/bytes_providers.h"
#include "kgui/ui/ui_widgets/image_viewer/image_viewer.h"
#include "klib/testing/eventually.h"
#include "klib/utils/image_utils/testing/image_fixtures.h"

namespace kgui {
namespace {

using klib::ImageSource;
namespace fx = klib::testing;

// Goes through the pattern fixture, so a picture of any size can be made and told apart by its
// dimensions alone.
std::vector<uint8_t> png_of(uint32_t w, uint32_t h) {
  return fx::write_png(fx::PngParams{.width = w, .height = h}, fx::pattern_rgba(w, h));
}

// Drops the fourth byte of each pixel, the alpha, because the JPEG fixture is written with three
// channels: 9 x 4 pixels give 144 RGBA bytes and 108 here.
std::vector<uint8_t> rgb_of(uint32_t w, uint32_t h) {
  std::vector<uint8_t> rgb;
  const auto rgba = fx::pattern_rgba(w, h);
  for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
  return rgb;
}

// Opaque pixels of one colour, four bytes each: 6 x 4 gives 96 bytes. A frame filled this way can
// be recognised from its first pixel.
std::vector<uint8_t> solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < w * h; ++i) out.insert(out.end(), {r, g, b, 255});
  return out;
}

// The two frames differ in the red channel, 255 in the first and 0 in the second, which lets the
// looping test tell them apart by a single byte.
std::vector<uint8_t> animated_webp() {
  return fx::write_animated_webp(6, 4, {{solid(6, 4, 255, 0, 0), 10}, {solid(6, 4, 0, 0, 255), 10}});
}

// The 15 indices (5 x 3) all name palette entry 1, white. is_animation takes a GIF as an animation
// without counting frames, so one frame is enough to reach the animation path.
std::vector<uint8_t> one_frame_gif() {
  return fx::write_gif(5, 3, {0, 0, 0, 255, 255, 255},
                       {fx::GifFrame{.width = 5, .height = 3, .indices = std::vector<uint8_t>(15, 1)}});
}

// A provider that fails to open.
class FailingProvider final : public klib::ImageSourceProvider {
 public:
  // The sniff takes a source it cannot read as still, so the error surfaces from
  // decode_viewer_still, and the log record carries this text.
  klib::Future<klib::ImageResult<Opened>> open() override {
    co_return std::unexpected(klib::ImageError{"the provider is out of bytes"});
  }
  std::unique_ptr<klib::ImageSourceProvider> duplicate() const override { return std::make_unique<FailingProvider>(); }
};

// A provider over bytes whose opens wait until the test opens the gate.
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  // Sets the flag under the mutex so that a waiter cannot check it, miss the notification and then
  // sleep for good. The gate stays open afterwards, so later opens of the same source pass
  // straight through.
  void release() {
    std::lock_guard lock(m);
    open = true;
    cv.notify_all();
  }
};
class GatedProvider final : public klib::ImageSourceProvider {
 public:
  GatedProvider(std::shared_ptr<Gate> gate, std::shared_ptr<const std::vector<uint8_t>> bytes)
      : gate_(std::move(gate)), inner_(std::move(bytes)) {}
  klib::Future<klib::ImageResult<Opened>> open() override {
    {
      std::unique_lock lock(gate_->m);
      // Blocks the calling thread, not just the coroutine. The predicate covers both a gate opened
      // before the wait and a spurious wake-up.
      gate_->cv.wait(lock, [&] { return gate_->open; });
    }
    // The lock is released by now, so opens let through together do not hold one another up while
    // reading.
    return inner_.open();
  }
  std::unique_ptr<klib::ImageSourceProvider> duplicate() const override {
    // The copy shares the gate through its shared_ptr, so one release lets the original and its
    // duplicates through.
    return std::make_unique<GatedProvider>(*this);
  }

 private:
  std::shared_ptr<Gate> gate_;
  SharedBytesProvider inner_;
};

// A viewer as a child of a test tree's root: attaching it starts the load. Log records are captured from the
// standard output, where the logger writes them, for the test's scope.
struct Loaded {
  testing::TestTree tree;
  ImageViewer* v = nullptr;
  // Weak, because a strong share would raise use_count and keep the flag from expiring, and
  // finish() would wait in vain.
  std::weak_ptr<const std::atomic<uint8_t>> load;  // held by the load task while it runs

  // The capture starts before the widget joins the tree, because the load can log from its own
  // task as soon as the status pass has attached the viewer.
  explicit Loaded(std::optional<ImageSource> src) {
    ::testing::internal::CaptureStdout();
    UiWidgetBox box = ImageViewer::new_boxed(ImageViewerProps{.src = std::move(src)});
    // Taken before the box moves into the tree, which owns the widget from then on. The pointer
    // dangles once the tree drops the viewer.
    v = box.as_any().downcast<ImageViewer>();
    tree.root().kids.items.push_back(std::move(box));
    tree.root().node.mark_dirty(true);
    tree.status_pass();
    // Read after the status pass: start_load puts a fresh holder in place, so a share taken
    // earlier would belong to a flag the running load does not watch.
    load = v->st.abort_state.share();
  }
  ~Loaded() {
    // Google Test allows one capture of the standard output at a time, so a test that leaves early
    // must still end its own before the next one starts.
    if (!log_taken) ::testing::internal::GetCapturedStdout();
  }
  // Delivers posts until the load task has ended (its share of the flag is gone: the viewer and an installed
  // animation's frame callback keep the others) and what it posted has run; then the log so far. With
  // `viewer_alive` false the viewer is gone and only the flag is looked at.
  std::string finish(bool viewer_alive = true) {
    EXPECT_TRUE(klib::testing::eventually([&] {
      tree.deliver();
      // A still or failed load leaves the viewer's own share, a count of 1. An installed animation
      // keeps the count higher, so its installed state serves as the sign instead. After a removal
      // `v` must not be read, and the flag has to be gone entirely.
      return viewer_alive ? load.use_count() <= 1 || animated() : load.expired();
    })) << "the load never ended";
    tree.deliver();
    // GetCapturedStdout ends the capture, so finish() can be called once per object and the
    // destructor must not take the log again.
    log_taken = true;
    return ::testing::internal::GetCapturedStdout();
  }
  bool animated() const { return std::holds_alternative<AnimImageState>(v->st.specific); }
  bool still() const { return std::holds_alternative<StaticImageState>(v->st.specific); }
  bool log_taken = false;
};

// Steps on by one character after a hit, so overlapping matches count too. An empty `what` would
// match at every position.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ImageViewerLoad, EachKindOfSourceTakesItsPath) {
  const auto png = png_of(7, 5);
  const fx::TempFile jpeg_file(fx::write_jpeg(9, 4, 3, rgb_of(9, 4)), ".jpg");
  static const std::vector<uint8_t> kStatic = png_of(3, 2);
  struct Case {
    std::string name;
    ImageSource src;
    bool animated;
    Size size;
  };
  std::vector<Case> cases;
  cases.push_back({"PNG bytes", ImageSource::from_bytes(png), false, {7, 5}});
  cases.push_back({"JPEG file", ImageSource::from_path(jpeg_file.path()), false, {9, 4}});
  // Same container format as the next case; the animation flag in the extended header is what
  // separates their paths.
  cases.push_back({"still WebP", ImageSource::from_bytes(fx::write_webp(4, 6, fx::pattern_rgba(4, 6))), false, {4, 6}});
  cases.push_back({"animated WebP", ImageSource::from_bytes(animated_webp()), true, {6, 4}});
  cases.push_back({"one-frame GIF", ImageSource::from_bytes(one_frame_gif()), true, {5, 3}});
  cases.push_back(
      {"shared bytes provider",
       ImageSource::Dyn(std::make_unique<SharedBytesProvider>(std::make_shared<const std::vector<uint8_t>>(png))),
       false,
       {7, 5}});
  cases.push_back(
      {"static bytes provider", ImageSource::Dyn(std::make_unique<StaticBytesProvider>(kStatic)), false, {3, 2}});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded l(std::move(c.src));
    // Installs arrive as posted calls, which run when the tree delivers them, so each round of the
    // poll has to deliver.
    ASSERT_TRUE(klib::testing::eventually([&] {
      l.tree.deliver();
      return l.animated() || l.still();
    }));
    EXPECT_EQ(l.animated(), c.animated);
    EXPECT_EQ(l.v->picture_size(), c.size);
    // Both installs raise this flag, and it is still up because no placement has run here to
    // consume it.
    EXPECT_TRUE(l.v->st.zoom_need_init);
    EXPECT_FALSE(l.v->props.src) << "the source is taken out";
    const std::string log = l.finish();
    EXPECT_EQ(count(log, "ERROR"), 0u) << log;
    if (c.animated) {
      // The install and the first frame travel in separate posted calls, so the picture's size is
      // known before its pixels are, and the frame needs a wait of its own.
      ASSERT_TRUE(klib::testing::eventually([&] {
        l.tree.deliver();
        return std::get<AnimImageState>(l.v->st.specific).first_frame_loaded;
      }));
    }
  }
}

TEST(ImageViewerLoad, EachFailureLogsOneRecordAndInstallsNothing) {
  const auto png = png_of(40, 40);
  const fx::TempFile truncated(std::span<const uint8_t>(png).first(png.size() / 2), ".png");
  // Agrees with the PNG signature for four bytes and then departs from it.
  const fx::TempFile eleven(std::vector<uint8_t>{0x89, 'P', 'N', 'G', 1, 2, 3, 4, 5, 6, 7}, ".png");
  auto gif = one_frame_gif();
  // A GIF's signature and screen descriptor fill 13 bytes. Keeping 14 leaves enough to be sniffed
  // as a GIF, so the failure comes from creating the animation decoder and gets that record.
  gif.resize(14);
  struct Case {
    std::string name;
    ImageSource src;
    std::string record;
  };
  std::vector<Case> cases;
  cases.push_back({"truncated PNG file", ImageSource::from_path(truncated.path()), "Failed to decode image: "});
  cases.push_back({"11-byte file", ImageSource::from_path(eleven.path()), "Failed to decode image: "});
  cases.push_back(
      {"a directory", ImageSource::from_path(std::filesystem::temp_directory_path()), "Failed to decode image: "});
  cases.push_back({"a missing file", ImageSource::from_path("/nonexistent/picture.png"), "Failed to decode image: "});
  cases.push_back({"a failing provider", ImageSource::Dyn(std::make_unique<FailingProvider>()),
                   "Failed to decode image: the provider is out of bytes"});
  cases.push_back(
      {"a GIF cut inside its header", ImageSource::from_bytes(gif), "Failed to create animation decoder: "});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded l(std::move(c.src));
    const std::string log = l.finish();
    EXPECT_EQ(count(log, c.record), 1u) << log;
    // Counting the level as well as the text catches a second error with other wording.
    EXPECT_EQ(count(log, "ERROR"), 1u) << log;
    EXPECT_EQ(count(log, "[kgui::ui::ui_widgets::image_viewer]"), 1u) << log;
    EXPECT_FALSE(l.animated() || l.still());
  }
}

TEST(ImageViewerLoad, ADroppedViewerGetsNothing) {
  for (const bool animated : {false, true}) {
    SCOPED_TRACE(animated);
    auto gate = std::make_shared<Gate>();
    auto bytes = std::make_shared<const std::vector<uint8_t>>(animated ? animated_webp() : png_of(8, 8));
    Loaded l(ImageSource::Dyn(std::make_unique<GatedProvider>(gate, bytes)));
    // The viewer goes while the provider still waits at the gate, so the load is certain to read
    // its bytes after the abort.
    l.tree.root().remove(0);
    l.tree.status_pass();
    gate->release();
    const std::string log = l.finish(false);
    // decode_viewer_still turns an aborted decode into an error, which the task logs.
    // open_viewer_animation does not look at the flag: the decoder is made normally, and the
    // install is what gets dropped, silently.
    EXPECT_EQ(count(log, "ERROR"), animated ? 0u : 1u)
        << "an aborted still decode reports like any decode error: " << log;
  }
}

TEST(ImageViewerLoad, ANewerLoadSupersedesAnOlderOneThatFinishesLater) {
  for (const bool older_animated : {false, true}) {
    SCOPED_TRACE(older_animated);
    auto gate = std::make_shared<Gate>();
    auto older = std::make_shared<const std::vector<uint8_t>>(older_animated ? animated_webp() : png_of(30, 30));
    Loaded l(ImageSource::Dyn(std::make_unique<GatedProvider>(gate, older)));
    // Remembers the older load's flag before `l.load` moves on to the newer one.
    const std::weak_ptr<const std::atomic<uint8_t>> first = l.load;
    l.v->props.src = ImageSource::from_bytes(png_of(11, 13));
    // The node is already in the tree, so calling on_attached directly with a new source is enough
    // to start a second load and replace the abort holder.
    l.v->on_attached(l.tree.ctx());
    l.load = l.v->st.abort_state.share();
    ASSERT_TRUE(klib::testing::eventually([&] {
      l.tree.deliver();
      return l.still();
    }));
    // Released only once the newer picture is in, which fixes the order: the older load finishes
    // last.
    gate->release();
    ASSERT_TRUE(klib::testing::eventually([&] {
      l.tree.deliver();
      // Posted installs capture the flag as well, so its expiry shows that neither the older task
      // nor a call it posted is still pending.
      return first.expired();
    })) << "the older load never ended";
    l.finish();
    EXPECT_EQ(l.v->picture_size(), (Size{11, 13})) << "the older picture must not replace the newer one";
  }
}

TEST(ImageViewerLoad, AttachingAgainWithoutANewSourceStartsNothing) {
  Loaded l(ImageSource::from_bytes(png_of(4, 4)));
  l.finish();
  ASSERT_TRUE(l.still());
  // Taken after finish(), since a strong share held earlier would keep the count from dropping to
  // 1. start_load returns before replacing the holder when no source is set, so the pointer stays
  // the same.
  const auto holder = l.v->st.abort_state.share();
  l.v->on_attached(l.tree.ctx());
  EXPECT_EQ(l.v->st.abort_state.share(), holder);
  EXPECT_TRUE(l.still()) << "the picture stays";
}

TEST(ImageViewerLoad, AnAnimationLoopsFromItsFirstFrame) {
  Loaded l(ImageSource::from_bytes(animated_webp()));
  std::vector<uint8_t> reds;  // the red channel of each new frame seen
  ASSERT_TRUE(klib::testing::eventually([&] {
    l.tree.deliver();
    if (!l.animated()) return false;
    auto frame = std::get<AnimImageState>(l.v->st.specific).task->current();
    // current() can be empty before a frame is decoded. Only a change of colour is recorded, so
    // polling faster than the animation adds no duplicates. With two frames, a third entry needs a
    // restart: 255, 0, 255.
    if (frame && (reds.empty() || reds.back() != frame->data[0])) reds.push_back(frame->data[0]);
    return reds.size() >= 3;
  })) << "frames seen: "
      << reds.size();
  EXPECT_EQ(reds[0], reds[2]) << "the first frame comes back after the last";
  EXPECT_NE(reds[0], reds[1]);
}

TEST(ImageViewerLoad, PicturesAreKeptWithinTheLargestTexture) {
  std::atomic<uint8_t> live{0};
  struct Case {
    uint32_t w, h, max;
    Size want;
  };
  // Twice the limit or more is shrunk by the decoder, less than that here; both end within the limit.
  for (const Case& c :
       {Case{300, 200, 100, {100, 67}}, Case{300, 200, 200, {200, 133}}, Case{300, 200, 300, {300, 200}}}) {
    SCOPED_TRACE(c.max);
    auto got = decode_viewer_still(ImageSource::from_bytes(png_of(c.w, c.h)), live, c.max);
    ASSERT_TRUE(got) << got.error().text;
    EXPECT_EQ(got->width, c.want.width);
    EXPECT_NEAR(got->height, c.want.height, 1);
    EXPECT_EQ(got->rgba.size(), size_t{got->width} * got->height * 4);
  }
  std::atomic<uint8_t> aborted{1};
  // A non-zero flag makes the decoder return no picture, which comes back as an error and not as
  // an empty success.
  EXPECT_FALSE(decode_viewer_still(ImageSource::from_bytes(png_of(4, 4)), aborted, std::nullopt));

  // An animation's canvas is refused, not shrunk. The width of 6 exceeds 5 although the height of
  // 4 fits; a limit of exactly 6 is accepted because the comparison is strict.
  auto refused = open_viewer_animation(
      ImageSource::from_bytes(animated_webp()), [](klib::AnimEvent) {}, 5);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("exceeds the largest texture"), std::string::npos) << refused.error().text;
  EXPECT_TRUE(open_viewer_animation(
      ImageSource::from_bytes(animated_webp()), [](klib::AnimEvent) {}, 6));
}

}  // namespace
}  // namespace kgui
