/*
 * Checks the undo records from both sides: the exact bytes the writers produce, and what replay
 * does with good and damaged input. The writer tests need no storage and compare the encoded head
 * and entries with hand-computed bytes. The replay tests share a fixture with a real file and one
 * filled piece, overwrite that piece, and read it back after replay. Damaged records are built by
 * hand, because the writers would not produce them.
 */
#include "kdb/db_storage/undo_record.h"

#include <gtest/gtest.h>

#include <optional>

#include "kdb/testing/temp_dir.h"

namespace kdb {
namespace {

std::vector<uint8_t> bytes_of(std::span<const uint8_t> s) { return {s.begin(), s.end()}; }

TEST(CacheWriteUndoTest, RecordHead) {
  // With no box the payload length is 0, which still takes one LEB128 byte after the tag.
  CacheWriteUndo empty(16);
  EXPECT_EQ(bytes_of(empty.finish()), (std::vector<uint8_t>{0, 0}));

  // One box section of 13 + 187 bytes: key, two bytes of length and a span of 184 bytes.
  CacheWriteUndo undo(400);
  undo.begin_box(7, 8);
  std::vector<uint8_t> stored(256, 1), cached(256, 1);
  // Bytes 10 to 193 differ. The key is 10 * 2 = 20, one byte, so the entry takes 1 + 2 + 184
  // bytes, and the payload of 200 encodes as C8 01.
  std::fill(cached.begin() + 10, cached.begin() + 194, 2);
  undo.add_page(0, stored, cached);
  undo.end_box();
  auto record = bytes_of(undo.finish());
  ASSERT_EQ(record.size(), 3u + 200);
  EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.begin() + 3), (std::vector<uint8_t>{0, 0xC8, 0x01}));
}

TEST(CacheWriteUndoTest, EntriesKeepOnlyTheChangedSpan) {
  const uint64_t p = 128;
  std::vector<uint8_t> stored(p, 7);
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> change;
    std::vector<uint8_t> entries;  // what the section holds after its header
  };
  std::vector<uint8_t> whole = {uint8_t(3 * 2 + 1)};  // page 3, whole
  whole.insert(whole.end(), stored.begin(), stored.end());
  const Case cases[] = {
      {"unchanged", [](auto&) {}, {}},
      {"every byte", [](auto& c) { std::fill(c.begin(), c.end(), 9); }, whole},
      // Bytes 70 and 72 of page 3: position 3 * 128 + 70 = 454, key 908 (LEB128 8C 07), length 3.
      {"a span", [](auto& c) { c[70] = c[72] = 0; }, {0x8C, 0x07, 3, 7, 7, 7}},
      // The span from the first to the last changed byte is the whole page.
      {"first and last byte", [](auto& c) { c[0] = c[127] = 0; }, whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> cached = stored;
    c.change(cached);
    CacheWriteUndo undo(1024);
    undo.begin_box(1, 7);
    undo.add_page(3 * p, stored, cached);
    undo.end_box();
    auto record = bytes_of(undo.finish());
    // A set high bit in the first length byte means that a second one follows. The whole-page
    // cases have a payload of 13 + 1 + 128 = 142 bytes and need it; the others stay below 128.
    size_t head = 2 + (record[1] & 0x80 ? 1 : 0);
    std::vector<uint8_t> entries(record.begin() + head + 13, record.end());
    EXPECT_EQ(entries, c.entries);
  }
}

class UndoReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto file = FileStorage::open(dir.file("u.db"));
    sm.emplace(SingleStorageManager::create(std::move(*file), 0.5));
    // 1000 bytes are asked for, but the tests rely on a capacity of 1024: they fill that much and
    // expect a write at position 1024 to be refused.
    piece = *sm->alloc_piece(1000);
    sm->write_at(piece, 0, std::vector<uint8_t>(1024, 0x11));
  }

  testing::TempDir dir;
  std::optional<SingleStorageManager> sm;
  ChunkList piece;
};

TEST_F(UndoReplayTest, ReplayWritesTheStoredBytesBack) {
  const uint64_t p = 128;
  std::vector<uint8_t> stored(p, 0x11);
  CacheWriteUndo undo(4096);
  undo.begin_box(piece.first_index(), 7);
  BoxInfoUndo info;
  // The page number doubles as the margin left unchanged at both ends, so page 0 gives a
  // whole-page entry and pages 3 and 7 give position entries. Both undo objects take a page before
  // it is overwritten.
  for (uint64_t page : {0, 3, 7}) {
    std::vector<uint8_t> cached(p, 0x11);
    std::fill(cached.begin() + page, cached.end() - page, 0x99);
    undo.add_page(page * p, stored, cached);
    info.add_page(page * p, stored, cached);
    sm->write_at(piece, page * p, cached);
  }
  undo.end_box();
  ASSERT_TRUE(replay_cache_write_undo(*sm, undo.finish()));
  std::vector<uint8_t> back(1024);
  sm->read_at(piece, 0, back);
  EXPECT_EQ(back, std::vector<uint8_t>(1024, 0x11));

  // Filling the whole piece with another value makes the count below show that replay touched the
  // kept spans and nothing else.
  sm->write_at(piece, 0, std::vector<uint8_t>(1024, 0x99));
  ASSERT_TRUE(replay_box_info_undo(*sm, piece, info.bytes()));
  sm->read_at(piece, 0, back);
  // The box-info record keeps the changed spans: pages 0, 3 and 7 less 0, 3 and 7 bytes at each end.
  EXPECT_EQ(std::count(back.begin(), back.end(), 0x11), 128 + 122 + 114);
}

TEST_F(UndoReplayTest, DamagedRecordsAreRefused) {
  struct Case {
    const char* name;
    bool box_info;
    std::vector<uint8_t> record;
    DBErrorKind kind;
    std::string_view text;
  };
  std::vector<uint8_t> header(13);
  header[0] = uint8_t(piece.first_index());
  header[4] = 7;
  // Wraps entries in a section and a record head. Lengths are stored as single bytes, so the
  // section must stay below 128 bytes for its LEB128 length to be valid.
  auto section = [&](std::vector<uint8_t> entries) {
    std::vector<uint8_t> out = header;
    out[5] = uint8_t(entries.size());
    out.insert(out.end(), entries.begin(), entries.end());
    std::vector<uint8_t> record = {0, uint8_t(out.size())};
    record.insert(record.end(), out.begin(), out.end());
    return record;
  };
  // The piece has 1024 bytes, or 8 pages. Key 80 40 is 8192, position 4096; key 81 01 is 129, page
  // 64, refused before its missing bytes are read. Entry {4, 9, 1} promises nine bytes at position
  // 2 and has one. The box-info position 80 08 is 1024, exactly the capacity, so even one byte is
  // too many.
  const Case cases[] = {
      {"tag 1", false, {1, 0}, DBErrorKind::UnmatchedMeta, "Unknown BakChunkType of DBCacheWrite: 1"},
      {"payload past the record", false, {0, 20, 1, 2}, DBErrorKind::CSSerializeErr, ""},
      {"header cut short", false, {0, 3, 1, 2, 3}, DBErrorKind::CSSerializeErr, ""},
      {"position past the piece", false, section({0x80, 0x40, 1, 5}), DBErrorKind::DBDataErr, ""},
      {"whole page past the piece", false, section({0x81, 0x01}), DBErrorKind::DBDataErr, ""},
      {"entry cut short", false, section({4, 9, 1}), DBErrorKind::CSSerializeErr, ""},
      {"type 1", true, {1, 0, 1, 5}, DBErrorKind::UnmatchedMeta, "Unknown BakPieceType: 1"},
      {"one byte left over", true, {0}, DBErrorKind::CSSerializeErr, ""},
      {"box-info past the piece", true, {0, 0x80, 0x08, 1, 5}, DBErrorKind::DBDataErr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.box_info ? replay_box_info_undo(*sm, piece, c.record) : replay_cache_write_undo(*sm, c.record);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind) << r.error().message();
    // An empty `text` leaves the message unchecked, so that only the error kind counts.
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().text(), c.text);
    }
  }
}

}  // namespace
}  // namespace kdb
