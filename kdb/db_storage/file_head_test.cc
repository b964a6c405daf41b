/*
 * Checks the 105-byte file head: its byte layout, the order in which a load rejects damaged heads,
 * and the crash safety of a safe meta change. The plain tests take the bytes of `good_head`,
 * damage some and pass them to `load_file_head`. The `SafeWriteTest` cases put the same bytes into
 * a fault-injecting file system, change the value through `SafeMetaDup::write`, then load the head
 * again from that file system and compare.
 */
#include "kdb/db_storage/file_head.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "kdb/testing/fault_file_system.h"

namespace kdb {
namespace {

using ::testing::HasSubstr;

// Derives the fields from `seed`, so that parts with different small seeds differ and a mixed-up
// copy shows in a comparison. With seed 9 the cache undo length is 9001 and the last head field is
// 27.
SafeMetaPart sample_part(uint64_t seed) {
  return SafeMetaPart{{uint8_t(seed), seed * 1000 + 1},
                      {uint8_t(seed + 1), uint32_t(seed * 7)},
                      {105, uint32_t(seed * 13), 1024, seed << 40, seed * 3}};
}

// A well-formed 105-byte file head.
std::vector<uint8_t> good_head() {
  std::vector<uint8_t> file(kFileHeadLen);
  DBHeadInfo head;
  head.root_chunk = 0;
  head.serialize(std::span(file).subspan<0, DBHeadInfo::kSize>());
  // With selector 0 the current value is `copies[1]`, here `sample_part(2)`; the copies differ so
  // that a test can tell which one was picked.
  SafeMetaDup meta{{sample_part(1), sample_part(2)}, 0};
  meta.serialize(std::span(file).subspan<kSafeMetaPos, SafeMetaDup::kSize>());
  HeadMeta{}.serialize(std::span(file).subspan<kHeadMetaPos, HeadMeta::kSize>());
  return file;
}

TEST(FileHeadTest, ByteLayout) {
  auto file = good_head();
  EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 4), (std::vector<uint8_t>{0xD3, 0xB9, 0x76, 0x00}));
  EXPECT_EQ(file[14], 0);
  EXPECT_EQ(file[15], 1);
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 101, file.end()), (std::vector<uint8_t>{0, 3, 6, 6}));
  std::array<uint8_t, SafeMetaPart::kSize> bytes;
  SafeMetaPart part = sample_part(9);
  safe_meta_part_serialize(part, bytes);
  EXPECT_EQ(safe_meta_part_deserialize(bytes), part);
  // The two undo records before the head pointers take 1 + 8 and 1 + 4 bytes, so the head pointers
  // start at byte 14.
  EXPECT_EQ(bytes[14], 105);  // table position
  EXPECT_EQ(bytes[34], 27);   // head record position, low byte
}

TEST(FileHeadTest, LoadChecksInOrder) {
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    DBErrorKind kind;
    std::vector<std::string> message_parts;
    uint16_t page = 128;
  };
  // Where a case has two things wrong, the expected error shows which check runs first: with byte
  // 101 set to 1 and byte 104 set to 7, the box index type must be reported, not the geometry.
  // Storage type 1 is a known but unsupported value, while 2 is no value of the enum, so their
  // error kinds differ.
  const Case cases[] = {
      {"empty file",
       [](auto& f) { f.clear(); },
       DBErrorKind::ErrMsg,
       {"err msg: Cannot load db on total empty (not inited) data source"}},
      {"3 bytes", [](auto& f) { f.resize(3); }, DBErrorKind::CSSerializeErr, {"u32"}},
      {"wrong magic",
       [](auto& f) { f[0] = 0xD4; },
       DBErrorKind::UnmatchedMagicNum,
       {"Unknown format, selected file is not db file."}},
      {"50 bytes", [](auto& f) { f.resize(50); }, DBErrorKind::CSSerializeErr, {"DBHeadInfo"}},
      {"storage type out of range",
       [](auto& f) { f[14] = 2; },
       DBErrorKind::CSSerializeErr,
       {"No discriminant in enum `DBStorageType` matches the value `2`"}},
      {"safe type out of range",
       [](auto& f) { f[15] = 3; },
       DBErrorKind::CSSerializeErr,
       {"No discriminant in enum `SafeMetaType` matches the value `3`"}},
      {"selector not a bool", [](auto& f) { f[16 + 42] = 2; }, DBErrorKind::CSSerializeErr, {"bool", "2"}},
      {"other storage type",
       [](auto& f) { f[14] = 1; },
       DBErrorKind::InvalidDBType,
       {"Unsupported db type: Unmatched storage type"}},
      {"safe type 0", [](auto& f) { f[15] = 0; }, DBErrorKind::InvalidDBType, {"Unmatched safe type"}},
      {"safe type 2", [](auto& f) { f[15] = 2; }, DBErrorKind::InvalidDBType, {"Unmatched safe type"}},
      // The options are checked before the chunk geometry is read.
      {"bad options on a short file",
       [](auto& f) { f.resize(104); },
       DBErrorKind::InvalidDBCfg,
       {"cache_p_size must be `2 ^ n`"},
       96},
      {"104 bytes", [](auto& f) { f.resize(104); }, DBErrorKind::CSSerializeErr, {"HeadMeta"}},
      {"box index type before geometry",
       [](auto& f) { f[101] = 1, f[104] = 7; },
       DBErrorKind::CSSerializeErr,
       {"No discriminant in enum `BoxIndexType` matches the value `1`"}},
      {"wrong geometry",
       [](auto& f) { f[104] = 7; },
       DBErrorKind::UnmatchedMeta,
       {"Encounter meta data that dosen't match current db options or db version: HeadMeta { box_index_ty: List, "
        "chunk_seperate_ind: 3, chunk_ind_levels: 6, chunk_min_ind: 7 }"}},
  };
  for (const auto& c : cases) {
    auto file = good_head();
    c.damage(file);
    DBOptions options;
    options.cache_p_size = c.page;
    auto loaded = load_file_head(file, options, "x.db");
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_EQ(loaded.error().kind(), c.kind) << c.name << ": " << loaded.error().message();
    for (const auto& part : c.message_parts) EXPECT_THAT(loaded.error().message(), HasSubstr(part)) << c.name;
  }
}

TEST(FileHeadTest, CurrentCopyFollowsTheSelector) {
  auto file = good_head();
  auto loaded = load_file_head(file, DBOptions{}, "x.db");
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->safe_meta.current(), sample_part(2));
  // Byte 58 is the selector, which lies between the two copies: 16 for the start of the safe meta
  // plus 42 for the first copy. Setting it to 1 makes `copies[0]` current without touching either
  // copy.
  file[16 + 42] = 1;
  loaded = load_file_head(file, DBOptions{}, "x.db");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->safe_meta.current(), sample_part(1));
  EXPECT_EQ(loaded->head_meta, HeadMeta{});
  EXPECT_EQ(loaded->config.options.write_cache_limit, kDefaultWriteCacheLimit);
}

class SafeWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs.set_contents(path, good_head());
    auto opened = FileStorage::open(path, fs);
    ASSERT_TRUE(opened);
    file.emplace(std::move(*opened));
    meta = load_file_head(file->bytes(), DBOptions{}, path)->safe_meta;
  }

  SafeMetaPart current_on_disk() { return load_file_head(fs.contents(path), DBOptions{}, path)->safe_meta.current(); }

  testing::FaultFileSystem fs;
  std::filesystem::path path = "/db/head.db";
  std::optional<FileStorage> file;
  SafeMetaDup meta;
};

TEST_F(SafeWriteTest, WriteMakesTheNewValueCurrentAndKeepsTheOld) {
  SafeMetaPart before = meta.current();
  ASSERT_TRUE(meta.write(*file, kSafeMetaPos, sample_part(7)));
  auto on_disk = load_file_head(fs.contents(path), DBOptions{}, path)->safe_meta;
  EXPECT_EQ(on_disk.current(), sample_part(7));
  // The write filled `copies[0]`, the spare under selector 0, and flipped the selector to 1, so
  // the old value is now the spare in `copies[1]`.
  EXPECT_EQ(on_disk.copies[on_disk.selector], before);
  EXPECT_EQ(on_disk, meta);
}

TEST_F(SafeWriteTest, FailedFirstFlushKeepsTheOldValue) {
  SafeMetaPart before = meta.current();
  uint8_t selector = meta.selector;
  // Fails the flush that follows the filling of the spare copy, so the selector must stay as it
  // was; whatever the spare now holds, a load does not take it as current.
  fs.faults.sync_data_fail = 1;
  auto r = meta.write(*file, kSafeMetaPos, sample_part(7));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DBErrorKind::Err);
  EXPECT_EQ(meta.selector, selector);
  EXPECT_EQ(meta.current(), before);
  EXPECT_EQ(current_on_disk(), before);
}

TEST_F(SafeWriteTest, CrashAtAnyPointLeavesOneWholeValue) {
  std::mt19937_64 rng(5);
  for (int round = 0; round < 32; ++round) {
    SafeMetaPart before = meta.current();
    // The seeds 10 to 41 differ from the two in `good_head` and from each other, so the old and
    // the new value never compare equal.
    SafeMetaPart next = sample_part(round + 10);
    // Fail one of the two flushes (or none), then lose power.
    int fail_at = round % 3;
    if (fail_at == 1) fs.faults.sync_data_fail = 1;
    // The delay lets the first flush pass and fails the second one, after the selector was
    // flipped; the crash may then leave either value.
    if (fail_at == 2) fs.faults = {.sync_data_fail = 1, .sync_data_delay = 1};
    auto r = meta.write(*file, kSafeMetaPos, next);
    file.reset();
    fs.faults = {};
    fs.crash(path, rng);
    SafeMetaPart after = current_on_disk();
    EXPECT_TRUE(after == before || after == next) << round;
    // Until the spare copy is durable the selector is not written, so no crash can bring up the
    // new value.
    if (fail_at == 1) {
      EXPECT_EQ(after, before) << round;
    }
    if (r) {
      EXPECT_EQ(after, next) << round;
    }
    auto opened = FileStorage::open(path, fs);
    ASSERT_TRUE(opened);
    file.emplace(std::move(*opened));
    // After a failed second flush, memory and file may disagree, so the next round starts from
    // what the file holds.
    meta = load_file_head(file->bytes(), DBOptions{}, path)->safe_meta;
  }
}

}  // namespace
}  // namespace kdb
