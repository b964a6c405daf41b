/*
 * Drives the font registry's loader thread from request to result: a test queues a grapheme with a
 * weight and style, a detached run probes the pinned fonts, and the outcome is read back under the
 * registry lock as coverage bits, filed faces and vainly searched texts. LoaderRun turns the three
 * loader hooks into counters behind one mutex, so a test can freeze a run after a batch and wait
 * for its end. Assertions on filed state come after that wait, since earlier the run may still be
 * changing it. The remaining tests check weight rounding, process exit and the language setter.
 */
#include "kgui/text/font/native_font/font_registry.h"

#include <unicode/uscript.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "kgui/testing/fake_app_event_sink.h"
#include "kgui/testing/pinned_font_config.h"
#include "klib/testing/eventually.h"

namespace kgui::font_registry_test {
namespace {

constexpr const char* kThai = "\xE0\xB8\x81";    // U+0E01
// Unassigned in Unicode, so no pinned face is expected to show it and a search for it ends in
// vain.
constexpr const char* kUnassigned = "\xCD\xB8";  // U+0378
constexpr const char* kHan = "\xE6\xBC\xA2";     // U+6F22

FontLoadRequest request(const char* text, FontWeight weight = FontWeight::Normal, FontStyle style = FontStyle::Normal) {
  return {{FontFamily{}, style, weight}, text};
}

// A registry over the pinned fonts whose loader runs can be awaited. Registries are never destroyed, as the
// process-wide one is not: a detached loader may still hold them.
class LoaderRun {
 public:
  // emplace_back returns a reference to the stored pointer, so the registry is kept and bound in
  // one step. The hooks capture this while the registry outlives the fixture: a test that starts a
  // run has to wait for its end before it returns.
  LoaderRun() : registry_(*kept_->emplace_back(new FontRegistry(testing::pinned_font_config()))) {
    registry_.set_loader_hooks({
        [this] {
          std::lock_guard lock(mu_);
          ++started_;
        },
        [this] {
          std::unique_lock lock(mu_);
          // The batch is counted before the wait, so wait_batches() can see a run that is standing
          // still here. Waiting gives mu_ up, which lets the test read counters and call
          // hold(false).
          ++batches_;
          cv_.notify_all();
          cv_.wait(lock, [&] { return !hold_; });
        },
        [this] {
          std::lock_guard lock(mu_);
          ++ended_;
          cv_.notify_all();
        },
    });
  }
  FontRegistry& registry() { return registry_; }
  // Queues the requests while the loader is held after its first batch, so that one run takes them all, and
  // waits until that run has ended.
  void run_once(std::initializer_list<FontLoadRequest> requests) {
    // The hold comes before the first request. Otherwise the run could finish that one and end
    // before the next is queued, which would start a second thread and break the count of one
    // below.
    hold(true);
    int spawned = 0;
    // queue_load returns true only when it had to start a thread, so the sum counts threads, not
    // requests.
    for (const FontLoadRequest& r : requests) spawned += registry_.queue_load(r) ? 1 : 0;
    EXPECT_EQ(spawned, 1);
    hold(false);
    // ended_ counts over the object's whole life, so a second run_once() has to wait for 2, not 1.
    wait_ended(ended_before_ + 1);
    ended_before_ += 1;
  }
  void wait_ended(int runs) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return ended_ >= runs; });
  }
  void wait_batches(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return batches_ >= n; });
  }
  void hold(bool on) {
    std::lock_guard lock(mu_);
    hold_ = on;
    cv_.notify_all();
  }
  int started() {
    std::lock_guard lock(mu_);
    return started_;
  }

 private:
  static inline auto* kept_ = new std::vector<FontRegistry*>;
  FontRegistry& registry_;
  std::mutex mu_;
  std::condition_variable cv_;
  int started_ = 0, batches_ = 0, ended_ = 0;
  // Used by the test thread alone, so unlike the counters above it needs no lock.
  int ended_before_ = 0;
  bool hold_ = false;
};

class FontRegistryTest : public ::testing::Test {
 protected:
  // Declared before run_, so it exists before the registry is built and goes away after run_.
  testing::FakeAppEventSink sink_;
  LoaderRun run_;
};

TEST(FontRegistryWeights, FiledWeightRoundsToAHundred) {
  // The weight is rounded to the nearest hundred and the index is that hundred less one, kept
  // within 0 to 8: 350 rounds to 400 and gives 3, 349 rounds to 300 and gives 2. 950 would give 9
  // and is cut to 8, while 40 rounds to 0 and is raised to index 0.
  const std::pair<uint16_t, uint8_t> cases[] = {{350, 3}, {349, 2}, {400, 3}, {950, 8}, {40, 0}, {50, 0}, {149, 0}};
  for (auto [weight, index] : cases) EXPECT_EQ(filed_weight_index(weight), index) << weight;
  EXPECT_EQ(coverage_bit(0, 0), 1u << 1);
  EXPECT_EQ(coverage_bit(8, 1), 1u << 20);
}

TEST_F(FontRegistryTest, ThaiRequestFilesTheThaiFaceAndPostsOnce) {
  FontRegistry& fonts = run_.registry();
  run_.run_once({request(kThai)});
  EXPECT_EQ(sink_.tags(), std::vector<uint8_t>{app_event_tag<ev::RefreshAllContexts>});
  auto data = fonts.lock();
  EXPECT_TRUE(data->covers(kThai, 3, 0));
  EXPECT_EQ(data->text_coverage.at(kThai), coverage_bit(3, 0));
  // The class key is {emoji, script} and the inner key is the style, 0 for Normal. A missing entry
  // makes at() throw, which fails the test.
  const StyleFaces& faces = data->style_table.classes.at({false, USCRIPT_THAI}).at(0);
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0].second, 400);
  EXPECT_STREQ(faces[0].first->font->family_name, "Noto Sans Thai");
  // Only texts searched in vain are recorded there; a text that found a face is not.
  EXPECT_TRUE(data->processed_texts.empty());
}

TEST_F(FontRegistryTest, NormalAndBoldEachFileAndItalicFilesUnderItalic) {
  FontRegistry& fonts = run_.registry();
  run_.run_once({request(kThai, FontWeight::Normal), request(kThai, FontWeight::Bold),
                 request(kThai, FontWeight::Normal, FontStyle::Italic),
                 request(kThai, FontWeight::Normal)});  // an equal request collapses
  EXPECT_EQ(sink_.tags(), std::vector<uint8_t>{app_event_tag<ev::RefreshAllContexts>});
  auto data = fonts.lock();
  // Coverage follows the requested weight and style, not the face's own: the Bold request sets
  // index 6 although the face filed for it weighs 400.
  EXPECT_EQ(data->text_coverage.at(kThai), coverage_bit(3, 0) | coverage_bit(6, 0) | coverage_bit(3, 1));
  const auto& thai = data->style_table.classes.at({false, USCRIPT_THAI});
  ASSERT_EQ(thai.at(0).size(), 2u);  // Normal and Bold, both the regular face filed at its own weight
  EXPECT_EQ(thai.at(0)[0].second, 400);
  EXPECT_EQ(thai.at(0)[1].second, 400);
  ASSERT_EQ(thai.at(1).size(), 1u);
  // An upright face answers the italic request and is still filed under style 1.
  EXPECT_EQ(thai.at(1)[0].first->font->style_flags & FT_STYLE_FLAG_ITALIC, 0);
}

TEST_F(FontRegistryTest, CoveredRequestIsDroppedAndUncoveredTextIsRecorded) {
  FontRegistry& fonts = run_.registry();
  // Coverage is set by hand with no face filed, so a style table that stays empty shows that the
  // covered request was dropped without a probe. The temporary lock ends with this statement,
  // before the run needs the registry.
  fonts.lock()->text_coverage[kThai] = coverage_bit(3, 0);
  run_.run_once({request(kThai), request(kUnassigned)});
  EXPECT_TRUE(sink_.tags().empty());
  auto data = fonts.lock();
  EXPECT_TRUE(data->style_table.classes.empty());
  EXPECT_TRUE(data->processed_texts.contains(kUnassigned));
}

TEST_F(FontRegistryTest, LoaderFilesTheRegionalCjkFaceOfItsOwnProbe) {
  FontRegistry& fonts = run_.registry();
  run_.run_once({request(kHan, FontWeight::Bold)});
  auto data = fonts.lock();
  const StyleFaces& faces = data->style_table.classes.at({false, USCRIPT_HAN}).at(0);
  ASSERT_EQ(faces.size(), 1u);
  // Here the bold request gets a face at its own weight, unlike the Thai requests, where the
  // regular face stays at 400.
  EXPECT_EQ(faces[0].second, 700);
  EXPECT_EQ(faces[0].first->target_weight, 700);
}

TEST_F(FontRegistryTest, RequestQueuedDuringARunIsTakenByIt) {
  FontRegistry& fonts = run_.registry();
  run_.hold(true);
  fonts.queue_load(request(kThai));
  // Once a batch is counted, the first request has been taken and the run is held, so the next
  // request surely arrives in the middle of it.
  run_.wait_batches(1);
  EXPECT_FALSE(fonts.queue_load(request(kThai, FontWeight::Bold)));  // the run is still going: no new thread
  run_.hold(false);
  run_.wait_ended(1);
  EXPECT_EQ(run_.started(), 1);
  EXPECT_TRUE(fonts.lock()->covers(kThai, 6, 0));
  // Two batches but one event: the refresh is announced per run.
  EXPECT_EQ(sink_.tags(), std::vector<uint8_t>{app_event_tag<ev::RefreshAllContexts>});

  EXPECT_TRUE(fonts.queue_load(request(kThai, FontWeight::Light)));  // after the run: a new thread
  run_.wait_ended(2);
  EXPECT_EQ(run_.started(), 2);
  EXPECT_EQ(sink_.tags(),
            (std::vector<uint8_t>{app_event_tag<ev::RefreshAllContexts>, app_event_tag<ev::RefreshAllContexts>}));
}

TEST_F(FontRegistryTest, QueueingFromManyThreadsWhileTheLoaderRuns) {
  FontRegistry& fonts = run_.registry();
  const FontWeight weights[] = {FontWeight::Thin, FontWeight::Light, FontWeight::Normal, FontWeight::Bold};
  std::atomic<int> spawned{0};
  std::vector<std::thread> threads;
  for (FontWeight w : weights) {
    threads.emplace_back([&fonts, &spawned, w] {
      for (int i = 0; i < 20; ++i) {
        // The lock spans both the coverage check and the queueing, so the answer still holds when
        // the request goes in.
        auto data = fonts.lock();  // the shaper queues under the registry lock
        if (!data->covers(kThai, static_cast<uint8_t>(w), 0) && fonts.queue_load(request(kThai, w))) ++spawned;
      }
    });
  }
  for (auto& t : threads) t.join();
  // Each true from queue_load stands for one run, and the joins above make the count final, so
  // this waits for exactly the runs that were started.
  run_.wait_ended(spawned.load());
  EXPECT_GE(spawned.load(), 1);
  auto data = fonts.lock();
  for (FontWeight w : weights) EXPECT_TRUE(data->covers(kThai, static_cast<uint8_t>(w), 0));
}

TEST_F(FontRegistryTest, StoppedLoaderGivesUpItsQueueAndDropsLaterRequests) {
  FontRegistry& fonts = run_.registry();
  run_.hold(true);
  fonts.queue_load(request(kThai));
  run_.wait_batches(1);
  fonts.queue_load(request(kThai, FontWeight::Bold));  // waits for the held run's next batch
  // stop_loader() may block until the held run ends, so it gets its own thread. The hold is lifted
  // only after loader_stopped() turns true, so that the run meets the stop before it takes the
  // Bold request.
  std::thread stopper([&fonts] { fonts.stop_loader(); });
  ASSERT_TRUE(klib::testing::eventually([&] { return fonts.loader_stopped(); }));
  run_.hold(false);
  stopper.join();
  run_.wait_ended(1);

  EXPECT_FALSE(fonts.queue_load(request(kThai, FontWeight::Light)));
  EXPECT_EQ(run_.started(), 1);
  EXPECT_TRUE(sink_.tags().empty());  // a stopped run announces nothing
  auto data = fonts.lock();
  // What the first batch filed stays; only the request still waiting in the queue is given up.
  EXPECT_TRUE(data->covers(kThai, 3, 0));
  EXPECT_FALSE(data->covers(kThai, 6, 0));
  EXPECT_FALSE(data->covers(kThai, 1, 0));
}

// The loader of the process-wide registry may still be probing faces when the process exits; it must be done
// with the shaper before HarfBuzz's exit handler frees the languages it uses (a sanitizer build reports a use
// after free otherwise).
TEST(FontRegistryExit, ExitWhileTheLoaderProbesEndsCleanly) {
  // The threadsafe style starts the test binary anew for the child, so the child doesn't inherit a
  // fork of a process that already has loader threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        set_font_registry_config(testing::pinned_font_config());
        font_registry().queue_load(request(kHan, FontWeight::Bold));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(FontRegistryLanguage, SetterReplacesLocaleAndShaperLanguage) {
  FontRegistry fonts(testing::pinned_font_config());  // no loader run: it may go
  EXPECT_EQ(fonts.lock()->locale, "en-US");
  set_font_language(fonts, "ja-JP");
  auto data = fonts.lock();
  EXPECT_EQ(data->locale, "ja-JP");
  // HarfBuzz interns languages and folds their case, so equal tags give the same pointer and
  // "ja-jp" matches "ja-JP". The -1 marks a NUL-terminated string.
  EXPECT_EQ(data->hb_language, hb_language_from_string("ja-jp", -1));
}

}  // namespace
}  // namespace kgui::font_registry_test
