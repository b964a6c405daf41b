/*
 * Checks how image sources are turned into keys, how decoded pictures are found again by source,
 * and how placing a widget's state submits, re-ranks or cancels its decode and makes its texture.
 * The registry tests hold handles in optionals and reset them one at a time, because an entry
 * lives as long as some handle to it. The placing tests run on a fixture whose one-slot queue is
 * polled by hand, so a job starts at a known point. The index is static state shared by the tests,
 * so each registry test ends by dropping its handles.
 */
#include "kgui/ui/ui_widgets/image_widget/image_registry.h"

#include <gtest/gtest.h>

#include <deque>
#include <limits>

#include "kgui/testing/offscreen_window.h"
#include "kgui/ui/ui_context/gpu/ui_pipelines.h"
#include "kgui/ui/ui_widgets/image_widget/image_place.h"
#include "klib/testing/manual_waker.h"
#include "klib/utils/notifier/data_notifier.h"

namespace kgui::image_registry_test {
namespace {

// The source must be one that has a key, since the optional is dereferenced unchecked; paths and
// byte buffers, the forms used here, have one.
ImageSourceKey key_of(const klib::ImageSource& s) { return *ImageSourceKey::of(s); }

// Kind 0 and variant 0 mark a whole decode, so w and h stand for both the pixels and the picture's
// own size.
ImageCacheKey plain(const ImageSourceKey& src, uint32_t w, uint32_t h) { return ImageCacheKey{0, w, h, 0, src}; }

// Four bytes a pixel, alpha included, each set to v; w is widened first so that the product is not
// computed in 32 bits.
std::vector<uint8_t> rgba(uint32_t w, uint32_t h, uint8_t v) { return std::vector<uint8_t>(size_t(w) * h * 4, v); }

TEST(ImageSourceKey, IdentityOfSources) {
  const ImageSourceKey doubled = key_of(klib::ImageSource::from_path("/pics//a.png"));
  const ImageSourceKey single = key_of(klib::ImageSource::from_path("/pics/a.png"));
  EXPECT_EQ(doubled, single);
  EXPECT_EQ(klib::fnv1a_hash_of(doubled), klib::fnv1a_hash_of(single));
  // A repeated slash is folded, but the leading one counts: an absolute and a relative path stay
  // different sources.
  EXPECT_NE(single, key_of(klib::ImageSource::from_path("pics/a.png")));

  klib::ImageSource shared = klib::ImageSource::from_bytes({1, 2, 3, 4});
  // A reference into the buffer that shared owns, so shared must stay unchanged while the static
  // forms below point at it.
  const auto& bytes = *std::get<klib::ImageSource::Bytes>(shared.variant()).data;
  const ImageSourceKey as_static = key_of(klib::ImageSource::from_static(bytes));
  EXPECT_EQ(key_of(shared), as_static) << "same address and length, whichever form";
  EXPECT_EQ(klib::fnv1a_hash_of(key_of(shared)), klib::fnv1a_hash_of(as_static));
  // The address is the same and the length is 3 instead of 4, which is enough to make another key.
  EXPECT_NE(key_of(shared), key_of(klib::ImageSource::from_static(std::span(bytes).first(3))));

  // Hash: the variant number, then the address and the length.
  klib::Fnv1a64 h;
  // Both byte forms hash with this number, as they must: they compare equal, and equal keys need
  // equal hashes.
  h.write_int<uint64_t>(1);
  h.write_int<uint64_t>(reinterpret_cast<uintptr_t>(bytes.data()));
  h.write_int<uint64_t>(4);
  EXPECT_EQ(klib::fnv1a_hash_of(as_static), h.finish());
}

TEST(ImageRegistry, IndexFollowsTheDecodedEntries) {
  klib::ImageSource src = klib::ImageSource::from_bytes({9, 9, 9});
  const ImageSourceKey sk = key_of(src);
  EXPECT_FALSE(ImageSourceIndex::keys_for(sk));

  std::optional<DecodedImageHandle> small = register_decoded_image(plain(sk, 2, 1), rgba(2, 1, 10), src);
  std::optional<DecodedImageHandle> big = register_decoded_image(plain(sk, 4, 2), rgba(4, 2, 20), src);
  ImageSourceIndex::register_key(sk, plain(sk, 2, 1));  // a key registered twice is listed once
  ASSERT_TRUE(ImageSourceIndex::keys_for(sk));
  EXPECT_EQ(ImageSourceIndex::keys_for(sk)->len(), 2u);

  std::optional<DecodedImageHandle> found = find_decoded_image(sk);
  ASSERT_TRUE(found);
  EXPECT_TRUE(*found == *big) << "the widest decoded form";
  // This handle also keeps the big entry alive; without dropping it, the reset of big below would
  // destroy nothing.
  found.reset();

  big.reset();
  ASSERT_TRUE(ImageSourceIndex::keys_for(sk));
  EXPECT_EQ(ImageSourceIndex::keys_for(sk)->len(), 1u) << "a destroyed entry's key is forgotten";
  EXPECT_EQ((*ImageSourceIndex::keys_for(sk))[0], plain(sk, 2, 1));
  // The handle returned here is a temporary that ends with the statement, which leaves small as
  // the last holder for the reset that follows.
  EXPECT_TRUE(*find_decoded_image(sk) == *small);
  small.reset();
  EXPECT_FALSE(ImageSourceIndex::keys_for(sk)) << "the source leaves with its last key";
  EXPECT_FALSE(find_decoded_image(sk));
}

// Two widgets that decode the same form at once both register it; the second entry displaces the first, and
// the first one's end must not take the key out of the index while the second still holds it.
TEST(ImageRegistry, AnEntryDisplacedByAnEqualKeyLeavesTheKeyIndexed) {
  klib::ImageSource src = klib::ImageSource::from_bytes({5, 5, 5});
  const ImageSourceKey sk = key_of(src);
  std::optional<DecodedImageHandle> first = register_decoded_image(plain(sk, 2, 1), rgba(2, 1, 10), src);
  std::optional<DecodedImageHandle> second = register_decoded_image(plain(sk, 2, 1), rgba(2, 1, 20), src);
  // Destroys the displaced entry while the index holds an equal key for the second one, so removal
  // by key alone would lose the live entry.
  first.reset();
  std::optional<DecodedImageHandle> found = find_decoded_image(sk);
  ASSERT_TRUE(found) << "the live entry is still found";
  EXPECT_TRUE(*found == *second);
  found.reset();
  second.reset();
  EXPECT_FALSE(ImageSourceIndex::keys_for(sk)) << "the source leaves with the last entry";
}

TEST(ImageRegistry, ADecodedEntryKeepsItsSourceBytesSoTheirAddressIsNotReused) {
  klib::ImageSource src = klib::ImageSource::from_bytes({1, 2, 3, 4, 5, 6, 7, 8});
  // A weak pointer watches the buffer without adding an owner.
  std::weak_ptr<const std::vector<uint8_t>> bytes = std::get<klib::ImageSource::Bytes>(src.variant()).data;
  const ImageSourceKey sk = key_of(src);
  std::optional<DecodedImageHandle> img = register_decoded_image(plain(sk, 1, 1), rgba(1, 1, 7), src);
  // Drops the test's own share of the buffer, so from here the registered entry is what keeps it
  // alive.
  src = klib::ImageSource::from_path("/elsewhere");
  EXPECT_FALSE(bytes.expired()) << "the key's address stays taken while the key is registered";
  img.reset();
  // sk is still in scope here, so the expiry also shows that a key records the address without
  // owning the bytes.
  EXPECT_TRUE(bytes.expired());
}

TEST(ImageVisibility, ClassOfAWidgetAgainstTheClip) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The shorter side gives m = 600, so the grown clip runs from -600 to 1400 in x and from -600 to
  // 1200 in y. A widget meeting the clip is class 0, one meeting just the grown clip is class 1,
  // and one beyond both is class 2.
  const Rect clip{0, 0, 800, 600};
  struct Case {
    Rect widget;
    uint8_t cls;
    const char* why;
  } cases[] = {
      {{10, 10, 50, 50}, 0, "inside"},
      {{800, 0, 900, 100}, 1, "begins at the right edge: the end is outside"},
      {{0, 0, 0, 100}, 0, "zero width at the left edge"},
      {{800, 0, 800, 100}, 1, "zero width at the right edge"},
      {{-100, -100, 0, 0}, 1, "ends where the clip begins"},
      {{0, 1000, 100, 1100}, 1, "within m = 600 below"},
      {{0, 1200, 100, 1300}, 2, "begins at the grown clip's end"},
      {{0, 1300, 100, 1400}, 2, "far below"},
      {{1401, 0, 1500, 10}, 2, "far right: m is the shorter side"},
      {{nan, 0, 10, 10}, 0, "a NaN bound meets"},
  };
  for (const Case& c : cases) EXPECT_EQ(image_visibility_class(c.widget, clip), c.cls) << c.why;
  // A clip of negative width: m = -100 shrinks it until its x interval collapses to its middle (-50).
  EXPECT_EQ(image_visibility_class({-50, 200, -40, 300}, {0, 0, -100, 600}), 1);
  // Both widgets lie inside the shrunk y interval, 100 to 500, so x decides: one begins at the
  // collapsed point -50 and still meets it, this one begins at -40, past it.
  EXPECT_EQ(image_visibility_class({-40, 200, -30, 300}, {0, 0, -100, 600}), 2);
}

// A job that logs its start, then waits for its gate.
klib::Future<void> logged_job(std::vector<std::string>* log, std::string name, klib::DataNotifier<> gate,
                              [[maybe_unused]] std::shared_ptr<int> alive) {
  // Runs at the job's first poll and not when the job is created, so the log gives the order in
  // which the queue starts jobs. The alive pointer sits in the coroutine's frame and is released
  // when the job is destroyed, run or not.
  log->push_back(name);
  co_await gate.wait();
}

// A queue of one slot whose runners are polled by hand, a blocker holding the slot, and widget states.
class ImagePlaceTest : public ::testing::Test {
 protected:
  // The blocker is polled until it waits at the gate with the slot taken. Jobs submitted
  // afterwards therefore stay waiting, where they can be counted, re-ranked and dropped.
  ImagePlaceTest() {
    blocker_ = que_.submit(1000, logged_job(&log_, "blocker", gate_, nullptr));
    run();
  }
  // Passes repeat until one brings neither progress from a poll nor a new runner, as a job that
  // ends can let the next one start. Finished runners are not polled again.
  void run() {
    for (bool progress = true; progress;) {
      progress = false;
      const size_t before = runners_.size();
      for (auto& r : runners_) progress |= !r.ready() && r.poll();
      progress |= runners_.size() != before;
    }
  }
  void place(ImageWidgetState& st, const std::string& name, Rect rect) {
    // The callback is called when a job is really submitted, so an entry in decodings_ under this
    // name proves that this place made a new one.
    place_image_state(st, rect, ctx_, que_, [&, name](const klib::ImageSource&, const ImageDecoding& d) {
      decodings_[name] = d;
      // Moved into the job below, which becomes its sole owner; the weak pointer in alive_ then
      // expires exactly when the job is destroyed.
      auto alive = std::make_shared<int>(0);
      alive_[name] = alive;
      return logged_job(&log_, name, gate_, std::move(alive));
    });
  }
  static ImageWidgetState with_source() {
    ImageWidgetState st;
    st.src = klib::ImageSource::from_path("/pics/a.png");
    return st;
  }

  UiContextData ctx_{800, 600, 1};
  std::vector<std::string> log_;
  klib::DataNotifier<> gate_;
  std::deque<klib::testing::Polled<klib::Future<void>>> runners_;
  // Declared after runners_, which its callback fills, and before blocker_, so that the handle is
  // destroyed before the queue. The log and the gate come earlier still, because unfinished jobs
  // refer to them.
  klib::PrioTaskQue que_{1, [this](klib::Future<void> f) { runners_.emplace_back(std::move(f)); }};
  klib::PrioTaskHandle blocker_;
  std::map<std::string, ImageDecoding> decodings_;
  std::map<std::string, std::weak_ptr<int>> alive_;
};

// The visibility table above puts these three rectangles in classes 0, 1 and 2, and ctx_ has the
// same 800 by 600 size as its clip.
constexpr Rect kInView{10, 10, 50, 50};
constexpr Rect kNear{0, 1000, 100, 1100};
constexpr Rect kFar{0, 1300, 100, 1400};

TEST_F(ImagePlaceTest, PriorityFollowsVisibilityAndFarCancels) {
  ImageWidgetState a = with_source(), b = with_source(), far = with_source(), no_src;
  place(far, "far", kFar);
  place(no_src, "none", kInView);
  EXPECT_FALSE(far.decode_handle) << "nothing submitted far away";
  EXPECT_FALSE(no_src.decode_handle);

  a.err = true;
  place(a, "a", kNear);
  place(b, "b", kNear);
  ASSERT_TRUE(a.decode_handle && a.decoding);
  EXPECT_FALSE(a.err) << "a new job clears the error mark";
  // The blocker is running and so is not counted; the two are a and b.
  EXPECT_EQ(que_.waiting_count(), 2u);
  place(b, "b2", kInView);  // raised to 100: b starts before the older a
  EXPECT_FALSE(decodings_.contains("b2")) << "a pending job is re-prioritised, not submitted again";

  std::vector<bool> heard;
  klib::TaskEventCbHandle listener = a.decoding->cancel->event.add_listener([&](const bool& v) { heard.push_back(v); });
  // A copy, because the place below clears a.decoding; it shares the cancel mark, which can then
  // still be read.
  const ImageDecoding a_decoding = *a.decoding;
  place(a, "a", kFar);
  EXPECT_FALSE(a.decode_handle);
  EXPECT_FALSE(a.decoding);
  EXPECT_TRUE(a_decoding.cancel->set.load());
  EXPECT_EQ(heard, std::vector<bool>{true});
  EXPECT_TRUE(alive_["a"].expired()) << "the waiting job was dropped unrun";
  EXPECT_EQ(que_.waiting_count(), 1u);

  place(a, "a again", kNear);  // back within reach: a new job
  EXPECT_TRUE(a.decode_handle);
  EXPECT_TRUE(decodings_.contains("a again"));

  // Removes the blocker's entry, leaving room for just the jobs that start once the gate opens.
  log_.clear();
  gate_.set_unit();
  run();
  // With one slot, b has to finish before the next job starts, so this is the queue's order by
  // priority. The first job of a is absent because it was cancelled while waiting.
  EXPECT_EQ(log_, (std::vector<std::string>{"b", "a again"}));
}

TEST(ImagePlace, TexturesAreSharedForSharedPixelsAndOwnOtherwise) {
  kgui::testing::OffscreenWindow one(8, 8), two(8, 8);
  klib::ImageSource src = klib::ImageSource::from_bytes({5});
  const ImageSourceKey sk = key_of(src);
  std::optional<DecodedImageHandle> img = register_decoded_image(plain(sk, 2, 2), rgba(2, 2, 200), src);
  auto decoded = [&] {
    ImageWidgetState st;
    // The state has pixels and no source, so placing it has a texture to make and nothing to
    // decode; the queue below fails the test if it is given a job.
    st.img = ImagePixels{*img, 2, 2};
    return st;
  };
  klib::PrioTaskQue que(1, [](klib::Future<void>) { ADD_FAILURE() << "no decode job expected"; });
  auto place = [&](ImageWidgetState& st, UiContextData& ctx) {
    place_image_state(st, kInView, ctx, que, [](const klib::ImageSource&, const ImageDecoding&) {
      // The lambda captures nothing, so its coroutine does not depend on the closure object, which
      // is gone after this statement.
      return []() -> klib::Future<void> { co_return; }();
    });
  };

  ImageWidgetState a = decoded(), b = decoded(), c = decoded(), own;
  // Plain pixels with no registry entry have nothing to share a texture by, so this state gets one
  // of its own; the width of 3 tells it from the shared one's 2.
  own.img = ImagePixels{rgba(3, 1, 50), 3, 1};
  place(a, one.tree.ctx());
  place(b, one.tree.ctx());
  place(c, two.tree.ctx());
  place(own, one.tree.ctx());
  ASSERT_TRUE(std::holds_alternative<ImageTextureHandle>(a.texture));
  EXPECT_TRUE(std::get<ImageTextureHandle>(a.texture) == std::get<ImageTextureHandle>(b.texture));
  // Sharing stops at the window: c has the same pixels as a but was placed in the other window's
  // context.
  EXPECT_FALSE(std::get<ImageTextureHandle>(a.texture) == std::get<ImageTextureHandle>(c.texture));
  EXPECT_EQ(std::get<ImageTextureHandle>(a.texture)->texture.width(), 2u);
  ASSERT_TRUE(std::holds_alternative<BitmapTexture>(own.texture));
  EXPECT_EQ(std::get<BitmapTexture>(own.texture).texture.width(), 3u);

  UiContextData record_only(800, 600, 1);
  ImageWidgetState d = decoded();
  place(d, record_only);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(d.texture)) << "no GPU, no texture";

  // The textures hold the decoded image: it stays in the index until the last of them goes.
  img.reset();
  EXPECT_TRUE(ImageSourceIndex::keys_for(sk));
  // d has no texture, yet its pixels hold a handle to the entry, so it must be cleared as well;
  // own is left out because its pixels were never registered.
  for (ImageWidgetState* st : {&a, &b, &c, &d}) *st = ImageWidgetState();
  EXPECT_FALSE(ImageSourceIndex::keys_for(sk));
}

}  // namespace
}  // namespace kgui::image_registry_test
