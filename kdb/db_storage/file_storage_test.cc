/*
 * Runs the storage against real files in a temporary folder for locking, resizing and reading
 * back, and against a fault-injecting file system for interrupted calls, failed steps and power
 * loss. The `FaultyFileStorageTest` cases start from 4096 bytes whose first three are 7 and not
 * yet flushed, and those 7s show whether data came through. `flush` returns an error code, so
 * false means success, while calls that return a `DBResult` are true on success.
 */
#include "kdb/db_storage/file_storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "kdb/testing/fault_file_system.h"
#include "kdb/testing/temp_dir.h"

namespace kdb {
namespace {

using testing::FaultFileSystem;
using testing::Faults;
using testing::TempDir;

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(FileStorageTest, OpeningAMissingPathCreatesAnEmptyFile) {
  TempDir dir;
  auto fs = FileStorage::open(dir.file("a.db"));
  ASSERT_TRUE(fs) << fs.error().message();
  EXPECT_TRUE(std::filesystem::exists(dir.file("a.db")));
  EXPECT_EQ(fs->file_len(), 0u);
  EXPECT_EQ(fs->mapped_len(), 0u);
  EXPECT_FALSE(fs->flush());
}

TEST(FileStorageTest, SecondOpenFailsAtOnceUntilTheFirstIsDropped) {
  TempDir dir;
  auto path = dir.file("locked.db");
  {
    auto first = FileStorage::open(path);
    ASSERT_TRUE(first);
    auto start = std::chrono::steady_clock::now();
    // Both opens come from one process, so the lock has to keep them apart there too, not only
    // between processes.
    auto second = FileStorage::open(path);
    // A lock that waits would hang in the open above, since `first` lives until the end of the
    // block.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind(), DBErrorKind::ResOccupied);
    EXPECT_EQ(second.error().message(), "Try access on occupied resource: Failed to lock db file: " + path.string());
  }
  EXPECT_TRUE(FileStorage::open(path));
}

TEST(FileStorageTest, UnopenablePathIsAnIoError) {
  TempDir dir;
  // Opening creates a missing file but not its missing parent folder.
  auto fs = FileStorage::open(dir.file("missing-folder") / "x.db");
  ASSERT_FALSE(fs);
  EXPECT_EQ(fs.error().kind(), DBErrorKind::IOErr);
}

TEST(FileStorageTest, GrowWriteShrinkAndReopen) {
  TempDir dir;
  auto path = dir.file("g.db");
  {
    auto fs = FileStorage::open(path);
    ASSERT_TRUE(fs);
    ASSERT_TRUE(fs->flush_and_resize(105));
    EXPECT_EQ(fs->file_len(), 105u);
    ASSERT_EQ(fs->mapped_len(), 105u);
    for (uint8_t b : fs->bytes()) ASSERT_EQ(b, 0);

    ASSERT_TRUE(fs->flush_and_resize(3 * 4096));
    const uint8_t data[] = {1, 2, 3};
    // Ends exactly at the last mapped byte, 12287, and is cut off by the shrink below; the write
    // at 10 has to survive it.
    fs->write(3 * 4096 - 3, data);
    fs->write(10, data);
    ASSERT_TRUE(fs->flush_and_resize(4096));
    EXPECT_EQ(fs->mapped_len(), 4096u);
    uint8_t back[3];
    fs->read(10, back);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 3), std::vector<uint8_t>({1, 2, 3}));
  }
  // Reads the file after the storage is closed and without its help, so the result does not rest
  // on the mapping.
  auto bytes = read_file(path);
  ASSERT_EQ(bytes.size(), 4096u);
  EXPECT_EQ(bytes[11], 2);
  auto again = FileStorage::open(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->file_len(), 4096u);
  EXPECT_EQ(again->bytes()[12], 3);
}

// A bulk read by system call gives what the mapping shows, bytes written since the last flush included.
TEST(FileStorageTest, BulkReadsSeeWhatTheMappingShows) {
  TempDir dir;
  FaultFileSystem faulty;
  const std::pair<FileSystem*, std::filesystem::path> cases[] = {{&posix_file_system(), dir.file("b.db")},
                                                                 {&faulty, "/db/b.db"}};
  for (const auto& [fs, path] : cases) {
    SCOPED_TRACE(path);
    auto storage = FileStorage::open(path, *fs);
    ASSERT_TRUE(storage);
    ASSERT_TRUE(storage->flush_and_resize(3 * 4096));
    std::vector<uint8_t> data(5000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 13 + 1);
    // Fills bytes 3996 to 8995, across the boundaries at 4096 and 8192, and nothing flushes them
    // before the bulk read.
    storage->write(4096 - 100, data);
    std::vector<uint8_t> back(3 * 4096 - 10);
    ASSERT_FALSE(storage->read_bulk(10, back));
    EXPECT_TRUE(std::ranges::equal(back, storage->bytes().subspan(10)));
  }
}

class FaultyFileStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = FileStorage::open(path, fs);
    ASSERT_TRUE(opened);
    storage.emplace(std::move(*opened));
    ASSERT_TRUE(storage->flush_and_resize(4096));
    storage->write(0, std::vector<uint8_t>{7, 7, 7});
  }

  FaultFileSystem fs;
  std::filesystem::path path = "/db/x.db";
  std::optional<FileStorage> storage;
};

TEST_F(FaultyFileStorageTest, InterruptedCallsAreRepeated) {
  fs.faults.sync_data_eintr = 3;
  fs.faults.set_length_eintr = 2;
  int before = fs.flush_count(path);
  ASSERT_TRUE(storage->flush_and_resize(2048));
  // The three interrupted tries are not counted, so one shrink adds one flush.
  EXPECT_EQ(fs.flush_count(path), before + 1);
  EXPECT_EQ(storage->file_len(), 2048u);
}

// Shrinking flushes before it cuts the file; growing costs no flush, and what was written before it is made
// durable by the next flush, the new length with it.
TEST_F(FaultyFileStorageTest, OnlyShrinkingFlushes) {
  int before = fs.flush_count(path);
  ASSERT_TRUE(storage->flush_and_resize(3 * 4096));
  EXPECT_EQ(fs.flush_count(path), before);
  storage->write(3 * 4096 - 1, std::vector<uint8_t>{5});
  ASSERT_FALSE(storage->flush());
  EXPECT_EQ(fs.durable(path).size(), 3 * 4096u);
  EXPECT_EQ(fs.durable(path)[2], 7);
  EXPECT_EQ(fs.durable(path).back(), 5);
  ASSERT_TRUE(storage->flush_and_resize(4096));
  // One is the explicit flush, the other the shrink's own.
  EXPECT_EQ(fs.flush_count(path), before + 2);
}

TEST_F(FaultyFileStorageTest, FailuresLeaveLengthAndMappingAsTheyWere) {
  struct Case {
    const char* name;
    int Faults::*fault;
    uint64_t new_len;
    std::errc expected;
  };
  // A failed mapping on growth is not among the cases, since the file length has then already
  // changed; `MapFailureAfterGrowthKeepsTheOldMappingUsable` covers it.
  const Case cases[] = {
      {"page flush on shrink", &Faults::sync_map_fail, 1024, std::errc::io_error},
      {"device flush on shrink", &Faults::sync_data_fail, 1024, std::errc::io_error},
      {"full disk on growth", &Faults::reserve_no_space, 1 << 20, std::errc::no_space_on_device},
      {"set length on growth", &Faults::set_length_fail, 8192, std::errc::io_error},
      {"set length on shrink", &Faults::set_length_fail, 1024, std::errc::io_error},
      {"map on shrink", &Faults::map_fail, 1024, std::errc::not_enough_memory},
  };
  for (const auto& c : cases) {
    // A fault set to 1 is spent by the one call it fails, so the next case starts without it and
    // with the same 4096 bytes.
    fs.faults.*c.fault = 1;
    auto r = storage->flush_and_resize(c.new_len);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), DBErrorKind::Err) << c.name;
    auto cause = std::get<const GeneralError*>(r.error().source());
    EXPECT_EQ(cause->os_error(), c.expected) << c.name;
    EXPECT_EQ(storage->file_len(), 4096u) << c.name;
    EXPECT_EQ(storage->mapped_len(), 4096u) << c.name;
    EXPECT_EQ(storage->bytes()[2], 7) << c.name;
  }
}

TEST_F(FaultyFileStorageTest, MapFailureAfterGrowthKeepsTheOldMappingUsable) {
  fs.faults.map_fail = 1;
  ASSERT_FALSE(storage->flush_and_resize(8192));
  EXPECT_EQ(storage->file_len(), 8192u);
  EXPECT_EQ(storage->mapped_len(), 4096u);
  // Positions 4093 to 4095 are the last that the old mapping allows, although the file already has
  // 8192 bytes.
  storage->write(4093, std::vector<uint8_t>{1, 2, 3});
  // Asking for the same length again still has work to do: the mapped length is 4096, so the file
  // is mapped anew, and the new mapping shows the bytes written in between.
  ASSERT_TRUE(storage->flush_and_resize(8192));
  EXPECT_EQ(storage->mapped_len(), 8192u);
  EXPECT_EQ(storage->bytes()[4095], 3);
}

TEST_F(FaultyFileStorageTest, FailedUnlockIsNotFatal) {
  fs.faults.unlock_fail = 1;
  storage.reset();
  EXPECT_TRUE(FileStorage::open(path, fs));  // closing the file dropped the lock
}

// A database can outlive its test's file system (its maintenance task may drop it last): closing the file then
// still reads the faults it was given.
TEST(FaultFileSystemLifetime, AStorageDroppedAfterItsFileSystemClosesCleanly) {
  // Declared outside the block, so that it outlives the file system it was opened from.
  std::optional<FileStorage> storage;
  {
    FaultFileSystem fs;
    auto opened = FileStorage::open("/db/late.db", fs);
    ASSERT_TRUE(opened);
    storage.emplace(std::move(*opened));
    fs.faults.unlock_fail = 1;
  }
  storage.reset();  // logs the injected unlock failure; must not touch the file system that is gone
}

TEST_F(FaultyFileStorageTest, CrashKeepsFlushedBytes) {
  storage->write(100, std::vector<uint8_t>{9});
  ASSERT_FALSE(storage->flush());
  storage->write(101, std::vector<uint8_t>{8});
  // Closing does not flush, so byte 101 can still be lost when the crash comes.
  storage.reset();
  std::mt19937_64 rng(1);
  bool saw_lost = false;
  // One loss is enough to end the loop, and at least one is required: without it, the check of
  // byte 100 would prove nothing about flushing. The fixed seed makes the run repeatable.
  for (int i = 0; i < 16 && !saw_lost; ++i) {
    // The unflushed byte survives or not; the flushed one always does.
    fs.crash(path, rng);
    auto after = fs.contents(path);
    EXPECT_EQ(after[100], 9);
    saw_lost = after[101] == 0;
  }
  EXPECT_TRUE(saw_lost);
}

}  // namespace
}  // namespace kdb
