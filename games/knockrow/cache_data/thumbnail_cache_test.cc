#include "games/knockrow/cache_data/thumbnail_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <random>

#include "kdb/db_context/db_context_write.h"
#include "kdb/db_schema/db_schema.h"
#include "kdb/testing/crash_harness.h"
#include "kdb/testing/temp_dir.h"
#include "kdb/testing/test_db.h"
#include "klib/task/task.h"

namespace knockrow {
namespace {

using kdb::testing::run;

// The real file layer, counting opens.
class CountingFileSystem final : public kdb::FileSystem {
 public:
  std::expected<std::unique_ptr<kdb::DbFile>, std::error_code> open(const std::filesystem::path& path) override {
    opens.fetch_add(1);
    return kdb::posix_file_system().open(path);
  }
  std::atomic<int> opens{0};
};

ThumbnailRecord record(uint64_t at, std::vector<uint8_t> data) {
  return ThumbnailRecord{at, at - 1, 440, 440, std::move(data)};
}

kdb::ThumbnailId thumb(uint64_t n) { return kdb::ThumbnailId{klib::IdV1{n, n * 7}, 0}; }

class ThumbnailCacheTest : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return dir.file("cache.db"); }
  ThumbnailCacheCell make_cell() {
    return ThumbnailCacheCell([this]() -> GameResult<std::filesystem::path> { return path(); }, fs);
  }
  // Opens a fresh cell (a new process, as far as the cache is concerned); returns what it logged.
  std::shared_ptr<ThumbnailCache> open(std::string* logged = nullptr) {
    ::testing::internal::CaptureStdout();
    cell.emplace([this]() -> GameResult<std::filesystem::path> { return path(); }, fs);
    auto cache = run(cell->open());
    std::string out = ::testing::internal::GetCapturedStdout();
    if (logged) *logged = out;
    EXPECT_TRUE(cache) << cache.error().text();
    return cache ? *cache : nullptr;
  }
  // Closes the cache's database, written to the file.
  void close(std::shared_ptr<ThumbnailCache>& cache) {
    ASSERT_TRUE(run(cache->flush()));
    cache.reset();
    cell.reset();
  }
  std::optional<ThumbnailRecord> get(ThumbnailCache& cache, kdb::ThumbnailId id) {
    auto r = run(cache.get(id));
    EXPECT_TRUE(r) << r.error().text();
    return r ? *r : std::nullopt;
  }
  // Makes a database at the cache's path with `make` run in one committed transaction.
  template <class Make>
  void make_db(Make make) {
    auto db = run(kdb::DB::create(kdb::testing::quiet_options(), path()));
    ASSERT_TRUE(db) << db.error().message();
    auto r = run([&]() -> klib::Future<kdb::DBResult<void>> {
      kdb::DBContextWrite txn = co_await (*db)->context();
      {
        auto ctx = co_await txn.lock();
        if (auto m = co_await make(ctx, kdb::schema_of(ctx)); !m) co_return m;
      }
      co_return co_await kdb::DBContextWrite::commit(std::move(txn));
    }());
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_TRUE(run((*db)->flush()));
  }

  kdb::testing::TempDir dir;
  CountingFileSystem fs;
  std::optional<ThumbnailCacheCell> cell;
};

TEST_F(ThumbnailCacheTest, PutReplacesAndRecordsSurviveAReopen) {
  auto cache = open();
  ASSERT_TRUE(cache);
  EXPECT_EQ(get(*cache, thumb(1)), std::nullopt);
  ASSERT_TRUE(run(cache->put(thumb(1), record(10, {1, 2, 3}))));
  ASSERT_TRUE(run(cache->put(thumb(2), record(20, {}))));
  ASSERT_TRUE(run(cache->put(thumb(1), record(30, std::vector<uint8_t>(5000, 9)))));
  EXPECT_EQ(get(*cache, thumb(1)), record(30, std::vector<uint8_t>(5000, 9)));
  EXPECT_EQ(get(*cache, thumb(2)), record(20, {}));
  EXPECT_EQ(get(*cache, kdb::ThumbnailId{thumb(1).scene_id, 1}), std::nullopt);
  close(cache);

  std::string logged;
  cache = open(&logged);
  EXPECT_EQ(logged.find("Failed to load cache db"), std::string::npos) << logged;
  EXPECT_EQ(get(*cache, thumb(1)), record(30, std::vector<uint8_t>(5000, 9)));
  EXPECT_EQ(get(*cache, thumb(2)), record(20, {}));
}

// Opening creates both items on a new file, and a reopen finds them with what they hold.
TEST_F(ThumbnailCacheTest, ANewFileGetsBothItemsAndAReopenFindsThem) {
  auto cache = open();
  ASSERT_TRUE(run(cache->put(thumb(3), record(3, {3}))));
  ASSERT_TRUE(run(cache->mark_deleted(klib::IdV1{5, 5})));
  ASSERT_TRUE(run(cache->mark_deleted(klib::IdV1{5, 5})));
  close(cache);
  cache = open();
  EXPECT_EQ(get(*cache, thumb(3)), record(3, {3}));
  auto marked = run([&]() -> klib::Future<kdb::DBResult<uint64_t>> {
    kdb::DBContextWrite txn = co_await cache->db->context();
    auto ctx = co_await txn.lock();
    auto ed = co_await cache->deleted_scenes.editor(ctx);
    if (!ed) co_return std::unexpected(ed.error());
    co_return ed->info().len;
  }());
  ASSERT_TRUE(marked) << marked.error().message();
  EXPECT_EQ(*marked, 1u);
}

TEST_F(ThumbnailCacheTest, AnEmptyFileIsCreatedWithoutTheErrorLine) {
  std::ofstream(path()).close();
  std::string logged;
  auto cache = open(&logged);
  ASSERT_TRUE(cache);
  EXPECT_EQ(logged.find("Failed to load cache db"), std::string::npos) << logged;
  ASSERT_TRUE(run(cache->put(thumb(1), record(1, {1}))));
}

// Damaged files are logged once, deleted and created anew; the old thumbnails are gone.
TEST_F(ThumbnailCacheTest, DamagedFilesAreReportedDeletedAndCreatedAgain) {
  struct Case {
    const char* name;
    std::function<void()> damage;
  };
  const Case cases[] = {
      {"not a database", [&] { std::ofstream(path()) << std::string(4096, 'x'); }},
      {"left by a kill in its create's first sync",
       [&] {
         const std::vector<uint8_t> image = kdb::testing::image_killed_before_first_sync();
         std::ofstream(path(), std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
       }},
      {"deleted set of other widths",
       [&] {
         make_db([](kdb::DBContextWriteLocked& ctx, const kdb::DBSchema& schema) -> klib::Future<kdb::DBResult<void>> {
           auto box = co_await schema.get_or_create_box(ctx, schema.root(), 1);
           if (!box) co_return std::unexpected(box.error());
           auto map =
               co_await kdb::DBConstSizeBTreeMap<uint64_t, uint64_t>::create(ctx, std::move(box->first), 4096, true);
           if (!map) co_return std::unexpected(map.error());
           co_return kdb::DBResult<void>{};
         });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path());
    c.damage();
    std::string logged;
    auto cache = open(&logged);
    ASSERT_TRUE(cache);
    size_t at = logged.find("Failed to load cache db, delete it and retry");
    EXPECT_NE(at, std::string::npos) << logged;
    EXPECT_EQ(logged.find("Failed to load cache db", at + 1), std::string::npos) << logged;
    EXPECT_NE(logged.find(kCacheLogTarget), std::string::npos) << logged;
    EXPECT_EQ(get(*cache, thumb(1)), std::nullopt);
    ASSERT_TRUE(run(cache->put(thumb(1), record(1, {1}))));
    ASSERT_TRUE(run(cache->mark_deleted(klib::IdV1{1, 1})));
    close(cache);
  }
}

// A file that holds the thumbnail map but no deleted-scene set opens and gains the set.
TEST_F(ThumbnailCacheTest, AFileWithoutTheDeletedSetGainsIt) {
  make_db([](kdb::DBContextWriteLocked& ctx, const kdb::DBSchema& schema) -> klib::Future<kdb::DBResult<void>> {
    const kdb::BytesListCfg cfg{4096, 0.2f, 3, klib::CompressMethod::SnappyFrame, 0};
    auto map = co_await ThumbnailMap::open_or_create(ctx, schema.root(), 0, 4096, cfg);
    if (!map) co_return std::unexpected(map.error());
    co_return kdb::DBResult<void>{};
  });
  std::string logged;
  auto cache = open(&logged);
  ASSERT_TRUE(cache);
  EXPECT_EQ(logged.find("Failed to load cache db"), std::string::npos) << logged;
  EXPECT_TRUE(run(cache->mark_deleted(klib::IdV1{2, 2})));
}

// A file locked by another process is left alone: the open fails, nothing is deleted, a later open succeeds.
TEST_F(ThumbnailCacheTest, ALockedFileIsNotDeletedAndTheNextOpenRetries) {
  auto cache = open();
  ASSERT_TRUE(run(cache->put(thumb(1), record(1, {7}))));
  close(cache);
  int fd = ::open(path().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The closed database lets its own lock go as its last reference ends, on a worker.
  auto deadline = std::chrono::steady_clock::now() + kdb::testing::kWaitDeadline;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the cache database kept its lock";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::testing::internal::CaptureStdout();
  ThumbnailCacheCell locked = make_cell();
  auto failed = run(locked.open());
  std::string logged = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(failed);
  EXPECT_EQ(logged.find("Failed to load cache db"), std::string::npos) << logged;
  ::close(fd);
  auto retried = run(locked.open());
  ASSERT_TRUE(retried) << retried.error().text();
  EXPECT_EQ(get(**retried, thumb(1)), record(1, {7}));
}

// Two first users at once share one cache; the file is opened once.
TEST_F(ThumbnailCacheTest, ConcurrentFirstOpensShareOneCache) {
  ThumbnailCacheCell shared = make_cell();
  auto a = klib::AppRuntime::spawn(shared.open());
  auto b = klib::AppRuntime::spawn(shared.open());
  auto ra = run(std::move(a));
  auto rb = run(std::move(b));
  ASSERT_TRUE(ra && rb);
  EXPECT_EQ(ra->get(), rb->get());
  EXPECT_EQ(fs.opens.load(), 1);
}

// An unreadable record and a key whose row has gone read as misses; put and remove mend them.
TEST_F(ThumbnailCacheTest, UnreadableEntriesAreMissesThatPutAndRemoveMend) {
  auto cache = open();
  ASSERT_TRUE(run(cache->put(thumb(1), record(1, {1}))));
  ASSERT_TRUE(run(cache->put(thumb(2), record(2, {2}))));
  // Row of 1: bytes that are no record; row of 2: gone, its key left behind.
  auto broken = run([&]() -> klib::Future<kdb::DBResult<void>> {
    kdb::DBContextWrite txn = co_await cache->db->context();
    {
      auto ctx = co_await txn.lock();
      auto ed = co_await cache->thumbnails.editor(ctx);
      if (!ed) co_return std::unexpected(ed.error());
      auto row1 = co_await ed->map->get(ctx, kdb::BTreeKeyTraits<kdb::ThumbnailId>::to_parts(thumb(1)));
      auto row2 = co_await ed->map->get(ctx, kdb::BTreeKeyTraits<kdb::ThumbnailId>::to_parts(thumb(2)));
      const std::vector<uint8_t> junk{1, 2, 3};
      if (auto r = co_await ed->rows.set(ctx, **row1, junk); !r) co_return std::unexpected(r.error());
      if (auto r = co_await ed->rows.remove(ctx, **row2); !r) co_return std::unexpected(r.error());
      if (auto r = co_await ThumbnailMap::commit(std::move(*ed), ctx); !r) co_return r;
    }
    co_return co_await kdb::DBContextWrite::commit(std::move(txn));
  }());
  ASSERT_TRUE(broken) << broken.error().message();

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(get(*cache, thumb(1)), std::nullopt);
  EXPECT_EQ(get(*cache, thumb(2)), std::nullopt);
  std::string logged = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(logged.find("does not decode"), std::string::npos) << logged;
  EXPECT_NE(logged.find("has no row"), std::string::npos) << logged;

  ASSERT_TRUE(run(cache->put(thumb(1), record(11, {1, 1}))));
  EXPECT_EQ(get(*cache, thumb(1)), record(11, {1, 1}));
  ASSERT_TRUE(run(cache->remove(thumb(2))));
  ASSERT_TRUE(run(cache->remove(thumb(2))));
  ASSERT_TRUE(run(cache->put(thumb(2), record(12, {2, 2}))));
  EXPECT_EQ(get(*cache, thumb(2)), record(12, {2, 2}));
  ASSERT_TRUE(run(cache->remove(thumb(1))));
  EXPECT_EQ(get(*cache, thumb(1)), std::nullopt);
}

std::vector<uint8_t> noise(size_t len, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> out(len);
  for (uint8_t& b : out) b = uint8_t(gen());
  return out;
}

// A byte of a stored record flipped in the file (the cache keeps the image bytes as they are, so they are
// found there): the file still opens, the record reads as a miss and is logged, so the thumbnail is rendered
// again, and putting it stores the new record for good. The other record reads as before.
TEST_F(ThumbnailCacheTest, ARecordDamagedInTheFileIsAMissThatAPutReplaces) {
  auto cache = open();
  const std::vector<uint8_t> image1 = noise(6000, 1), image2 = noise(6000, 2);
  ASSERT_TRUE(run(cache->put(thumb(1), record(10, image1))));
  ASSERT_TRUE(run(cache->put(thumb(2), record(20, image2))));
  close(cache);

  std::vector<uint8_t> file;
  {
    std::ifstream in(path(), std::ios::binary);
    file.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::vector<uint8_t> row = serialize_thumbnail_record(record(10, image1));
  const auto mid = row.begin() + ptrdiff_t(row.size() / 2);
  const auto at = std::search(file.begin(), file.end(), mid, mid + 64);
  ASSERT_NE(at, file.end()) << "the image's bytes are not in the file";
  at[21] ^= 0x01;
  std::ofstream(path(), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));

  std::string logged;
  cache = open(&logged);
  ASSERT_TRUE(cache);
  EXPECT_EQ(logged.find("Failed to load cache db"), std::string::npos) << logged;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(get(*cache, thumb(1)), std::nullopt);
  logged = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(logged.find("does not read"), std::string::npos) << logged;
  EXPECT_EQ(get(*cache, thumb(2)), record(20, image2));

  const std::vector<uint8_t> again = noise(6000, 3);
  ASSERT_TRUE(run(cache->put(thumb(1), record(30, again))));
  EXPECT_EQ(get(*cache, thumb(1)), record(30, again));
  close(cache);
  cache = open();
  EXPECT_EQ(get(*cache, thumb(1)), record(30, again));
  EXPECT_EQ(get(*cache, thumb(2)), record(20, image2));
}

// The cache folder cannot be had: the open fails with its error, nothing is logged or deleted.
TEST_F(ThumbnailCacheTest, NoCacheFolderFailsTheOpen) {
  ThumbnailCacheCell nowhere(
      []() -> GameResult<std::filesystem::path> { return std::unexpected(GameError("no folder")); }, fs);
  auto r = run(nowhere.open());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "no folder");
}

}  // namespace
}  // namespace knockrow
