#include "kdb/db_structure/db_box_meta.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <vector>

#include "kdb/testing/temp_dir.h"

namespace kdb {
namespace {

constexpr uint8_t kUntouched = 0xEE;

// A piece of several small chunks with a known byte at every position, and pages of 32 bytes, so that short
// reads cross pages, chunks and the piece's end.
class PageReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto file = FileStorage::open(dir.file("pages.db"));
    ASSERT_TRUE(file);
    sm.emplace(SingleStorageManager::create(std::move(*file), 0.5));
    auto chunks = sm->alloc_piece(300);
    ASSERT_TRUE(chunks);
    piece = std::move(*chunks);
    ASSERT_GT(piece.parts.size(), 2u);
    std::vector<uint8_t> bytes(piece.capacity());
    for (uint64_t i = 0; i < bytes.size(); ++i) bytes[i] = file_byte(i);
    sm->write_at(piece, 0, bytes);
  }

  static uint8_t file_byte(uint64_t pos) { return uint8_t(pos * 7 + 1); }
  static uint8_t row_byte(uint64_t pos) { return uint8_t(pos * 5 + 2) | 0x80; }

  testing::TempDir dir;
  std::optional<SingleStorageManager> sm;
  ChunkList piece;
  PageGeometry pages{32};
};

// The cached pages' bytes where a row holds the page, the file's within the piece, and what the caller put
// there beyond its capacity.
TEST_F(PageReadTest, RowsFirstThenThePieceClippedToItsCapacity) {
  struct Case {
    const char* name;
    uint64_t pos;
    uint64_t len;
    std::set<uint64_t> cached;  // page starts that have a row
  };
  const uint64_t cap = piece.capacity();
  const uint64_t chunk = uint64_t(1) << piece.size_exp();
  const std::vector<Case> cases = {
      {"no rows, inside a chunk", 3, 20, {}},
      {"no rows, across chunks", chunk - 5, 2 * chunk, {}},
      {"no rows, past the end", cap - 10, 40, {}},
      {"no rows, beyond the end", cap + 8, 16, {}},
      {"rows, across cached and uncached pages", 20, 100, {32, 96}},
      {"rows, a row past the end", cap - 40, 80, {pages.start(cap - 40), pages.start(cap + 10)}},
      {"rows, a long read", 0, cap + 64, {0, 64, 128}},
  };
  for (const Case& c : cases) {
    klib::RowList rows(pages.size);
    for (uint64_t s : c.cached) {
      auto row = rows.get_or_insert(s).view;
      for (uint64_t i = 0; i < row.size(); ++i) row[i] = row_byte(s + i);
    }
    std::vector<uint8_t> out(c.len, kUntouched);
    read_through_pages(rows, *sm, piece, pages, c.pos, out);
    for (uint64_t i = 0; i < c.len; ++i) {
      uint64_t at = c.pos + i;
      uint8_t want = c.cached.contains(pages.start(at)) ? row_byte(at) : at < cap ? file_byte(at) : kUntouched;
      ASSERT_EQ(out[i], want) << c.name << " at " << at;
    }
  }
}

// A prefetch reads only what it is handed: ranges across rows and chunks, past the piece's end and far beyond
// it resolve no chunk outside the piece (a sanitizer build sees one), and the bytes read after it are unchanged.
TEST_F(PageReadTest, PrefetchStaysWithinThePieceAndChangesNothing) {
  const uint64_t cap = piece.capacity();
  const std::vector<uint64_t> positions = {0, 30, cap - 10, cap, cap + 8, 64 * cap};
  klib::RowList rows(pages.size);
  for (uint64_t s : {uint64_t{32}, pages.start(cap - 10), pages.start(64 * cap)}) {
    auto row = rows.get_or_insert(s).view;
    for (uint64_t i = 0; i < row.size(); ++i) row[i] = row_byte(s + i);
  }
  const klib::RowList empty(pages.size);
  const std::vector<std::vector<const klib::RowList*>> row_sets = {{}, {&empty}, {&rows}, {&empty, &rows}};
  for (const auto& set : row_sets) {
    prefetch_through_pages(set, *sm, piece, pages, positions, 40);
  }
  std::vector<uint8_t> out(cap, kUntouched);
  read_through_pages(rows, *sm, piece, pages, 0, out);
  for (uint64_t at = 0; at < cap; ++at) {
    ASSERT_EQ(out[at], rows.index().find(pages.start(at)) ? row_byte(at) : file_byte(at)) << "at " << at;
  }
}

}  // namespace
}  // namespace kdb
