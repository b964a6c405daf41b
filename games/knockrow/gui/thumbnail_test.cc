#include "games/knockrow/gui/thumbnail.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

#include "games/knockrow/testing/render_fixture.h"
#include "kdb/testing/fault_file_system.h"
#include "kdb/testing/temp_dir.h"
#include "kdb/testing/test_db.h"
#include "kgpu/testing/gpu_fixture.h"

namespace knockrow::gui {
namespace {

using kdb::testing::run;

TEST(ThumbnailGeometry, ReadbackRowsArePaddedTo256Bytes) {
  struct Case {
    uint32_t width, row_bytes, padded_width;
    bool staging;
  };
  const Case cases[] = {
      {220, 1024, 256, true},  // the scene list at scale 1
      {440, 1792, 448, true},  // at scale 2
      {64, 256, 64, false},   {448, 1792, 448, false}, {1, 256, 64, true}, {65, 512, 128, true},
  };
  for (const Case& c : cases) {
    const ReadbackLayout l = ReadbackLayout::of(c.width);
    EXPECT_EQ(l.row_bytes, c.row_bytes) << c.width;
    EXPECT_EQ(l.padded_width, c.padded_width) << c.width;
    EXPECT_EQ(l.staging(), c.staging) << c.width;
  }
}

TEST(ThumbnailGeometry, PixelSizeRoundsHalfAwayAndSaturates) {
  constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::pair<float, float> size;
    float scale;
    std::pair<uint32_t, uint32_t> px;
  };
  const Case cases[] = {
      {{220, 220}, 1.0f, {220, 220}}, {{220, 220}, 2.0f, {440, 440}}, {{220, 110}, 1.5f, {330, 165}},
      {{0.5f, 1.5f}, 1.0f, {1, 2}},   {{-3, 2.49f}, 1.0f, {0, 2}},    {{nan, 1}, 1.0f, {0, 1}},
      {{1e10f, 1}, 1.0f, {kMax, 1}},  {{220, 220}, nan, {0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(thumbnail_pixel_size(c.size, c.scale), c.px)
        << c.size.first << " x " << c.size.second << " @ " << c.scale;
  }
}

// What one request got: its on_done calls and the last result.
struct Answer {
  std::atomic<int> calls{0};
  std::optional<GameResult<ThumbnailRecord>> result;
};

class ThumbnailQueueTest : public kgpu::testing::GpuTest {
 protected:
  ViewCtx view(float scale) { return make_view_ctx(testing::test_view_context(800, 600, scale)); }

  struct Ask {
    SceneLayout scene;
    std::pair<float, float> size;
    Answer* answer;
  };
  // Queues every request, then waits for the tasks the queue started.
  static void answer_all(ThumbnailQueue& q, const ViewCtx& ctx, const std::vector<Ask>& asks) {
    std::vector<klib::Task<void>> tasks;
    for (const Ask& ask : asks) {
      auto on_done = [answer = ask.answer](GameResult<ThumbnailRecord> r) {
        answer->result.emplace(std::move(r));
        answer->calls.fetch_add(1);
      };
      if (auto t = q.queue(ThumbnailRequest{ask.scene, ctx, ask.size, std::move(on_done)}))
        tasks.push_back(std::move(*t));
    }
    for (auto& t : tasks) run(std::move(t));
  }
  ThumbnailRecord answer_one(const SceneLayout& scene, const ViewCtx& ctx, std::pair<float, float> size) {
    Answer a;
    answer_all(queue, ctx, {{scene, size, &a}});
    EXPECT_EQ(a.calls.load(), 1);
    EXPECT_TRUE(a.result && *a.result) << (a.result && !*a.result ? a.result->error().text() : "no answer");
    return a.result && *a.result ? **a.result : ThumbnailRecord{};
  }
  std::optional<ThumbnailRecord> stored(const SceneLayout& scene) {
    auto c = run(cell.open());
    EXPECT_TRUE(c);
    auto r = run((*c)->get(kdb::ThumbnailId{scene.id, 0}));
    EXPECT_TRUE(r);
    return r ? *r : std::nullopt;
  }
  void store(const SceneLayout& scene, const ThumbnailRecord& record) {
    auto c = run(cell.open());
    ASSERT_TRUE(c);
    ASSERT_TRUE(run((*c)->put(kdb::ThumbnailId{scene.id, 0}, record)));
  }

  kdb::testing::TempDir dir;
  ThumbnailCacheCell cell{[this]() -> GameResult<std::filesystem::path> { return dir.file("cache.db"); },
                          kdb::posix_file_system()};
  ThumbnailQueue queue{cell};
};

// Every read-back path (direct, through a staging texture, at scale 2) stores a PNG of exactly the image the
// render manager resolves for the same scene and size.
TEST_F(ThumbnailQueueTest, ThePngIsTheResolvedImage) {
  struct Case {
    std::pair<float, float> size;
    float scale;
    uint32_t width, height;
  };
  const Case cases[] = {
      {{220, 220}, 1.0f, 220, 220},  // 880-byte rows: staging texture 256 wide
      {{64, 48}, 1.0f, 64, 48},      // 256-byte rows: copied directly
      {{448, 100}, 1.0f, 448, 100},  // 1792-byte rows: copied directly
      {{220, 220}, 2.0f, 440, 440},
  };
  uint64_t version = 1000;
  for (const Case& c : cases) {
    const SceneLayout scene = testing::small_scene(++version);
    const ViewCtx ctx = view(c.scale);
    const ThumbnailRecord record = answer_one(scene, ctx, c.size);
    EXPECT_EQ(record.width, c.width);
    EXPECT_EQ(record.height, c.height);
    EXPECT_EQ(record.src_modified_at, scene.modified_at);
    EXPECT_EQ(stored(scene), record);

    SceneLayout expanded = scene;
    expanded.tiles = scene.expanded_tiles()->tiles;
    ASSERT_GT(expanded.tiles.size(), scene.tiles.size());  // the track's tiles are drawn too
    auto rm = RenderManager::create(testing::test_view_context(800, 600, c.scale), {0, 0, c.size.first, c.size.second},
                                    expanded, kgpu::TextureUsage::CopySrc);
    ASSERT_TRUE(rm);
    const kgpu::testing::Image want = testing::render_and_read(*rm);
    const kgpu::testing::Image got = testing::decode_png(record.data);
    ASSERT_EQ(got.width, c.width);
    ASSERT_EQ(got.height, c.height);
    EXPECT_TRUE(got.bytes == want.bytes) << c.width << " x " << c.height;
  }
}

// The thumbnails of one drained queue draw into the textures of the one before: each still shows its own scene
// and nothing of the last.
TEST_F(ThumbnailQueueTest, ThumbnailsOfOneDrainEachShowTheirOwnScene) {
  SceneLayout bare = testing::small_scene(3001);
  bare.tiles.clear();
  bare.balls.clear();
  bare.curve_tracks.clear();
  bare.id.rand = 78;
  const std::vector<SceneLayout> scenes = {testing::small_scene(3000), bare, testing::small_scene(3002)};
  const ViewCtx ctx = view(1.0f);
  std::vector<Answer> answers(scenes.size());
  std::vector<Ask> asks;
  for (size_t i = 0; i < scenes.size(); ++i) asks.push_back({scenes[i], {96, 64}, &answers[i]});
  answer_all(queue, ctx, asks);
  for (size_t i = 0; i < scenes.size(); ++i) {
    ASSERT_TRUE(answers[i].result && *answers[i].result) << i;
    auto rm = RenderManager::create(testing::test_view_context(800, 600), {0, 0, 96, 64},
                                    *scene_with_track_tiles(scenes[i]), kgpu::TextureUsage::CopySrc);
    ASSERT_TRUE(rm);
    EXPECT_TRUE(testing::decode_png((*answers[i].result)->data).bytes == testing::render_and_read(*rm).bytes) << i;
  }
}

TEST_F(ThumbnailQueueTest, StoredImagesAreReusedOnlyWhenCurrentAndLargeEnough) {
  const ViewCtx ctx = view(1.0f);
  struct Case {
    const char* name;
    uint64_t stored_version;  // the scene is at version 500
    uint32_t width, height;
    bool reused;
  };
  const Case cases[] = {
      {"same version, same size", 500, 220, 220, true}, {"same version, larger", 500, 300, 221, true},
      {"one pixel narrow", 500, 219, 220, false},       {"one pixel short", 500, 220, 219, false},
      {"other version", 499, 440, 440, false},
  };
  uint64_t id = 0;
  for (const Case& c : cases) {
    SceneLayout scene = testing::small_scene(500);
    scene.id = klib::IdV1{++id, 5};
    const ThumbnailRecord marker{7, c.stored_version, c.width, c.height, {1, 2, 3}};
    store(scene, marker);
    const ThumbnailRecord got = answer_one(scene, ctx, {220, 220});
    if (c.reused) {
      EXPECT_EQ(got, marker) << c.name;
    } else {
      EXPECT_NE(got.data, marker.data) << c.name;
      EXPECT_EQ(got.width, 220u) << c.name;
      EXPECT_EQ(got.src_modified_at, 500u) << c.name;
      EXPECT_EQ(stored(scene), got) << c.name << ": replaced under the same key";
    }
  }
}

TEST_F(ThumbnailQueueTest, TwoRequestsForOneSceneRenderOnce) {
  const ViewCtx ctx = view(1.0f);
  const SceneLayout scene = testing::small_scene(600);
  Answer first, second;
  answer_all(queue, ctx, {{scene, {64, 64}, &first}, {scene, {64, 64}, &second}});
  ASSERT_EQ(first.calls.load(), 1);
  ASSERT_EQ(second.calls.load(), 1);
  ASSERT_TRUE(*first.result && *second.result);
  // The second is the stored record, render time included: a second render would stamp a later time.
  EXPECT_EQ(**first.result, **second.result);
}

// Each failing request is answered once with its error, and the queue goes on with the next one.
TEST_F(ThumbnailQueueTest, FailuresAnswerOnceAndTheQueueGoesOn) {
  const ViewCtx ctx = view(1.0f);
  SceneLayout broken = testing::small_scene(700);
  broken.curve_tracks[0].path[1].x = std::numeric_limits<float>::infinity();
  const SceneLayout good = testing::small_scene(701);

  Answer a_broken, a_good;
  answer_all(queue, ctx, {{broken, {64, 64}, &a_broken}, {good, {64, 64}, &a_good}});
  EXPECT_EQ(a_broken.calls.load(), 1);
  ASSERT_TRUE(a_broken.result);
  EXPECT_FALSE(*a_broken.result);
  EXPECT_EQ(stored(broken), std::nullopt);
  EXPECT_EQ(a_good.calls.load(), 1);
  EXPECT_TRUE(a_good.result && *a_good.result);

  // A cache that cannot be opened (no cache folder): every request gets its error once.
  ThumbnailCacheCell no_cache(
      []() -> GameResult<std::filesystem::path> { return std::unexpected(GameError("no cache folder")); },
      kdb::posix_file_system());
  ThumbnailQueue without(no_cache);
  Answer first, second;
  answer_all(without, ctx, {{good, {64, 64}, &first}, {good, {64, 64}, &second}});
  for (Answer* a : {&first, &second}) {
    EXPECT_EQ(a->calls.load(), 1);
    ASSERT_TRUE(a->result);
    ASSERT_FALSE(*a->result);
    EXPECT_EQ(a->result->error().text(), "no cache folder");
  }
}

// The cache is flushed once each time the queue runs dry, however many requests that run answered.
TEST_F(ThumbnailQueueTest, OneFlushPerDrainedQueue) {
  kdb::testing::FaultFileSystem fs;
  const std::filesystem::path path = dir.file("counted.db");
  // Without idle cleaning: on a slow machine it would write the file between a run's renders by itself.
  ThumbnailCacheCell counted([path]() -> GameResult<std::filesystem::path> { return path; }, fs,
                             kdb::DBOptions{.idle_clean_ms = std::nullopt});
  ASSERT_TRUE(run(counted.open()));  // created before counting
  ThumbnailQueue q(counted);
  const ViewCtx ctx = view(1.0f);

  // Renders `scenes` in one run of the queue; answers the device flushes of the cache file meanwhile.
  auto flushes_of_one_run = [&](std::vector<SceneLayout> scenes) {
    const int before = fs.flush_count(path);
    std::vector<Answer> answers(scenes.size());
    std::vector<klib::Task<void>> tasks;
    {
      // Holding the view context keeps the first request from finishing before the last is queued.
      auto hold = ctx->lock();
      for (size_t i = 0; i < scenes.size(); ++i) {
        auto on_done = [a = &answers[i]](GameResult<ThumbnailRecord> r) {
          a->result.emplace(std::move(r));
          a->calls.fetch_add(1);
        };
        if (auto t = q.queue(ThumbnailRequest{scenes[i], ctx, {64, 64}, std::move(on_done)}))
          tasks.push_back(std::move(*t));
      }
    }
    EXPECT_EQ(tasks.size(), 1u) << "one run";
    for (auto& t : tasks) run(std::move(t));
    for (const Answer& a : answers) EXPECT_TRUE(a.calls.load() == 1 && *a.result);
    return fs.flush_count(path) - before;
  };
  const int one = flushes_of_one_run({testing::small_scene(800)});
  EXPECT_GT(one, 0);
  EXPECT_EQ(flushes_of_one_run({testing::small_scene(801), testing::small_scene(802), testing::small_scene(803)}), one);
}

}  // namespace
}  // namespace knockrow::gui
