// Small database files of every kind a load meets, and damaged copies of them: a damaged file gives errors
// for what it damaged, the rest stays readable, and nothing is written. The same files seed the whole-file
// fuzz target (db_load_fuzz.cc): with KDB_FUZZ_SEEDS naming a folder, SeedsLoadAndReadWhole writes them there.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "kdb/db_collections/db_bytes_list/bytes_list_core.h"
#include "kdb/db_collections/db_loose_list/context_boxes.h"
#include "kdb/db_collections/db_loose_list/loose_list.h"
#include "kdb/db_core.h"
#include "kdb/db_schema/db_schema.h"
#include "kdb/db_storage/storage_manager/storage_manager_single.h"
#include "kdb/db_utils/le.h"
#include "kdb/testing/crash_harness.h"
#include "kdb/testing/fault_file_system.h"
#include "kdb/testing/pattern_boxes.h"
#include "kdb/testing/read_all.h"
#include "kdb/testing/test_db.h"

namespace kdb {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::quiet_options;
using testing::run;

constexpr const char* kPath = "seed.db";

Bytes text_row(size_t len, int seed) {
  Bytes row;
  while (row.size() < len) {
    std::string word = "tile " + std::to_string(seed++) + " knocks ";
    row.insert(row.end(), word.begin(), word.end());
  }
  row.resize(len);
  return row;
}

constexpr size_t kRowLens[] = {5, 40, 300, 1500, 2500};

// Under the schema's root: a Node "lists" with a bytes list in every compression code (keys 0 to 5), and
// a loose list of 8-byte rows at key 7.
klib::Future<DBResult<void>> fill_schema(DB& db, DBContextWriteLocked& l) {
  const DBSchema& schema = db.core().schema()->schema;
  auto node = co_await schema.create(l, schema.root(), std::string_view("lists"));
  if (!node) co_return std::unexpected(node.error());
  for (uint8_t m = 0; m <= 5; ++m) {
    auto box = co_await schema.get_or_create_box(l, *node, m);
    if (!box) co_return std::unexpected(box.error());
    BytesListCfg cfg{.block_size = 2048,
                     .fill_ratio = 0.1f,
                     .pos_scale = 3,
                     .method = static_cast<klib::CompressMethod>(m),
                     .level = 0};
    auto list = co_await BytesListCore::open_or_create(l, box->first, box->second, cfg);
    if (!list) co_return std::unexpected(list.error());
    auto ed = co_await list->editor(l);
    if (!ed) co_return std::unexpected(ed.error());
    for (size_t len : kRowLens) {
      if (auto r = co_await ed->push(l, text_row(len, int(len) + m)); !r) co_return std::unexpected(r.error());
    }
    if (auto r = co_await ed->commit(l); !r) co_return r;
  }
  auto box = co_await schema.get_or_create_box(l, schema.root(), 7);
  if (!box) co_return std::unexpected(box.error());
  auto loose = co_await DBLooseList<PlainMInfo>::create(l, box->first, 8);
  if (!loose) co_return std::unexpected(loose.error());
  auto locked = co_await loose->lock(l);
  if (!locked) co_return std::unexpected(locked.error());
  for (uint8_t i = 0; i < 3; ++i) {
    const Bytes row(8, uint8_t(0x30 + i));
    if (auto r = co_await locked->push(l, row, i); !r) co_return std::unexpected(r.error());
  }
  co_return co_await locked->save(l);
}

klib::Future<DBResult<void>> fill_schema(DB& db) {
  auto txn = co_await db.context();
  DBResult<void> out;
  {
    auto l = co_await txn.lock();
    out = co_await fill_schema(db, l);
  }
  if (!out) co_return out;
  co_return co_await DBContextWrite::commit(std::move(txn));
}

class DamagedFileTest : public ::testing::Test {
 protected:
  // A new database in place of the file the last builder left.
  std::shared_ptr<DB> create() {
    fs.set_contents(kPath, {});
    auto db = run(DB::create(quiet_options(), kPath, fs));
    EXPECT_TRUE(db) << db.error().message();
    return std::move(*db);
  }
  // Syncs and closes the database; its file.
  Bytes close(std::shared_ptr<DB>& db) {
    auto flushed = run(db->flush());
    EXPECT_TRUE(flushed) << flushed.error().message();
    db.reset();
    return fs.contents(kPath);
  }

  Bytes new_file() {
    auto db = create();
    return close(db);
  }

  // Boxes of each size class up to 32 KiB, most of them chains of several chunks.
  Bytes boxes_file() {
    auto db = create();
    auto ids = run(testing::create_pattern_boxes(db, {40, 700, 1500, 5000, 9000, 40000}));
    EXPECT_TRUE(ids) << ids.error().message();
    return close(db);
  }

  Bytes schema_file() {
    auto db = create();
    auto filled = run(fill_schema(*db));
    EXPECT_TRUE(filled) << filled.error().message();
    return close(db);
  }

  // The file as a crash in the middle of a sync leaves it, with the record of the unfinished sync.
  Bytes unfinished_sync_file() {
    auto db = create();
    auto ids = run(testing::create_pattern_boxes(db, {3000, 9000}));
    EXPECT_TRUE(ids) << ids.error().message();
    EXPECT_TRUE(run(db->flush()));
    EXPECT_TRUE(run(testing::remove_pattern_boxes(db, {(*ids)[0]})));
    EXPECT_TRUE(run(testing::create_pattern_boxes(db, {20000})));
    std::vector<testing::CrashPoint> points;
    {
      testing::CrashRecorder recorder(fs, kPath);
      EXPECT_TRUE(run(db->flush()));
      points = recorder.points();
    }
    db->core().set_dirty();
    db.reset();
    EXPECT_FALSE(points.empty());
    return points.empty() ? Bytes{} : points[points.size() / 2].now;
  }

  testing::FaultFileSystem fs;
};

// Loads `image` on a file layer of its own and reads all of it; `written` tells whether the file changed.
testing::ReadAll load_and_read(const Bytes& image, DBResult<void>& loaded, bool& written) {
  testing::FaultFileSystem fs;
  fs.set_contents(kPath, image);
  testing::ReadAll all;
  auto db = run(DB::load(quiet_options(), kPath, fs));
  loaded = db ? DBResult<void>{} : DBResult<void>(std::unexpected(db.error()));
  if (db) {
    all = testing::read_all(**db);
    db->reset();
  }
  written = fs.contents(kPath) != image;
  return all;
}

// The chunk table of a sound file, and where it lies.
struct TableOf {
  uint64_t pos = 0;
  ChunkTable table;
};
TableOf table_of(const Bytes& image) {
  testing::FaultFileSystem files;
  files.set_contents(kPath, image);
  auto db = run(DB::load(quiet_options(), kPath, files));
  EXPECT_TRUE(db) << db.error().message();
  if (!db) return {};
  auto sm = (*db)->core().storage_lock().try_lock();
  return {(*sm)->head().table_pos, (*sm)->chunk_table()};
}

Bytes with_record(const Bytes& image, const TableOf& t, uint32_t i, const ChunkEntry& e) {
  Bytes damaged = image;
  encode_chunk_record(e, std::span(damaged).subspan(t.pos + kChunkRecordSize * i).first<kChunkRecordSize>());
  return damaged;
}

// The file with the position of its first chunk in use changed in one byte, so that it lies on the chunk
// that follows it.
Bytes first_chunk_moved_onto_the_next(const Bytes& image) {
  const TableOf t = table_of(image);
  for (uint32_t i = 0; i < t.table.size(); ++i) {
    const ChunkEntry e = t.table[i];
    if (e.size_exp == 0 || e.is_free()) continue;
    const uint64_t next_pos = e.position() + e.size();
    const uint64_t diff = e.position() ^ next_pos;  // not 0
    if (diff >> (std::countr_zero(diff) / 8 * 8) > 0xff) continue;
    return with_record(image, t, i, ChunkEntry{next_pos, e.next, e.size_exp});
  }
  ADD_FAILURE() << "no chunk whose low byte moves it onto the next";
  return image;
}

TEST_F(DamagedFileTest, SeedsLoadAndReadWhole) {
  struct Seed {
    Bytes image;
    const char* load_error = nullptr;  // a damaged seed's DBDataErr
  };
  const std::map<std::string, Seed> seeds = {
      {"new", {new_file()}},
      {"boxes", {boxes_file()}},
      {"schema", {schema_file()}},
      {"unfinished_sync", {unfinished_sync_file()}},
      {"overlapping_chunks", {first_chunk_moved_onto_the_next(boxes_file()), "overlapping chunks"}},
  };
  const char* folder = std::getenv("KDB_FUZZ_SEEDS");
  for (const auto& [name, seed] : seeds) {
    SCOPED_TRACE(name);
    const Bytes& image = seed.image;
    DBResult<void> loaded;
    bool written = false;
    testing::ReadAll all = load_and_read(image, loaded, written);
    if (seed.load_error) {
      EXPECT_FALSE(written);
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error().kind(), DBErrorKind::DBDataErr);
      EXPECT_EQ(loaded.error().text(), seed.load_error);
    } else {
      ASSERT_TRUE(loaded) << loaded.error().message();
    }
    for (const auto& [id, bytes] : all.boxes) EXPECT_TRUE(bytes) << "box " << id << ": " << bytes.error().message();
    for (const DBError& e : all.errors) ADD_FAILURE() << e.message();
    if (folder) {
      std::filesystem::create_directories(folder);
      std::ofstream(std::filesystem::path(folder) / (name + ".db"), std::ios::binary)
          .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    }
  }
}

// One 13-byte record of the chunk table changed, so that a box's chain passes through a chunk of another
// size class, runs into another box's chain or ends early: the boxes whose chains it reaches fail with
// DBDataErr (or the load refuses the table), every other box reads as before, and nothing is written.
TEST_F(DamagedFileTest, ADamagedChunkRecordFailsOnlyTheBoxesItReaches) {
  const Bytes image = boxes_file();
  DBResult<void> loaded;
  bool written = false;
  const testing::ReadAll whole = load_and_read(image, loaded, written);
  ASSERT_TRUE(loaded) << loaded.error().message();
  const TableOf t = table_of(image);
  const ChunkTable& table = t.table;
  struct Damage {
    uint32_t record;
    ChunkEntry entry;
  };
  std::vector<Damage> damages;
  for (uint32_t i = 0; i < table.size(); ++i) {
    const ChunkEntry e = table[i];
    if (e.size_exp == 0 || e.is_free()) continue;
    for (uint8_t exp : {6, 9, 12, 15, 18, 21}) {
      if (exp != e.size_exp) damages.push_back({i, ChunkEntry{e.pos, e.next, exp}});
    }
    if (e.next != kNoChunk) damages.push_back({i, ChunkEntry{e.pos, kNoChunk, e.size_exp}});
    // A link to any other chunk in use: of another size class, or of the same one and so into the middle or
    // onto the first chunk of another box's chain.
    for (uint32_t j = 0; j < table.size(); ++j) {
      if (j != i && j != e.next && table[j].size_exp != 0 && !table[j].is_free()) {
        damages.push_back({i, ChunkEntry{e.pos, j, e.size_exp}});
      }
    }
  }
  for (const Damage& d : damages) {
    SCOPED_TRACE(fmt::format("record {}: size exponent {}, next {}", d.record, d.entry.size_exp, d.entry.next));
    testing::ReadAll all = load_and_read(with_record(image, t, d.record, d.entry), loaded, written);
    EXPECT_FALSE(written);
    if (!loaded) continue;
    for (const auto& [id, bytes] : whole.boxes) {
      auto got = all.boxes.find(id);
      ASSERT_NE(got, all.boxes.end()) << "box " << id;
      if (got->second) {
        EXPECT_EQ(*got->second, *bytes) << "box " << id << " reads other bytes";
      } else {
        EXPECT_EQ(got->second.error().kind(), DBErrorKind::DBDataErr)
            << "box " << id << ": " << got->second.error().message();
      }
    }
  }
}

// One record's position changed so that its chunk, in use or free, lies on another chunk (its start, or
// inside a larger one): two boxes, or a box and free space, would share bytes. The load fails naming it and
// nothing is written.
TEST_F(DamagedFileTest, AChunkMovedOntoAnotherFailsTheLoad) {
  const Bytes image = boxes_file();
  const TableOf t = table_of(image);
  uint64_t moves = 0;
  for (uint32_t i = 0; i < t.table.size(); ++i) {
    const ChunkEntry e = t.table[i];
    if (e.size_exp == 0) continue;
    for (uint32_t j = 0; j < t.table.size(); ++j) {
      const ChunkEntry onto = t.table[j];
      if (j == i || onto.size_exp == 0 || onto.position() % e.size() != 0) continue;
      SCOPED_TRACE(fmt::format("record {} ({} bytes at {}) onto record {} ({} bytes at {})", i, e.size(), e.position(),
                               j, onto.size(), onto.position()));
      const Bytes damaged =
          with_record(image, t, i, ChunkEntry{onto.position() | (e.pos & kFreeFlag), e.next, e.size_exp});
      DBResult<void> loaded;
      bool written = false;
      load_and_read(damaged, loaded, written);
      EXPECT_FALSE(written);
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error().kind(), DBErrorKind::DBDataErr);
      EXPECT_EQ(loaded.error().text(), "overlapping chunks");
      ++moves;
    }
  }
  EXPECT_GT(moves, 0u);
}

// A loose list whose slot count is damaged to name far more slots than its box holds (the bytes lists'
// index lists and the plain loose list alike): reading the lists walks only the slots the box holds, so
// every row reads as before and the read ends.
TEST_F(DamagedFileTest, ADamagedSlotCountEndsAtTheBoxEnd) {
  const Bytes image = schema_file();
  DBResult<void> loaded;
  bool written = false;
  const testing::ReadAll whole = load_and_read(image, loaded, written);
  ASSERT_TRUE(loaded) << loaded.error().message();
  ASSERT_TRUE(whole.errors.empty());
  uint64_t damaged_lists = 0;
  for (const auto& [id, bytes] : whole.boxes) {
    testing::FaultFileSystem files;
    files.set_contents(kPath, image);
    auto db = run(DB::load(quiet_options(), kPath, files));
    ASSERT_TRUE(db) << db.error().message();
    bool loose = false;
    auto damaged = run([&, id = id]() -> klib::Future<DBResult<void>> {
      auto txn = co_await (*db)->context();
      {
        auto l = co_await txn.lock();
        auto box = co_await box_by_id(l, id);
        if (!box) co_return std::unexpected(box.error());
        loose = (co_await box->inner()->lock())->effective_data_type() == uint16_t(DBBoxDataType::LooseList);
        if (loose) {
          uint8_t count[8];
          store_le(count, uint64_t{1} << 62);
          if (auto w = co_await box_write(l, *box, 0, count); !w) co_return std::unexpected(box_error(w.error()));
        }
      }
      co_return co_await DBContextWrite::commit(std::move(txn));
    }());
    ASSERT_TRUE(damaged) << damaged.error().message();
    if (!loose) continue;
    ++damaged_lists;
    ASSERT_TRUE(run((*db)->flush()));
    db->reset();
    SCOPED_TRACE(fmt::format("loose list box {}", id));
    const Bytes damaged_image = files.contents(kPath);
    testing::ReadAll all = load_and_read(damaged_image, loaded, written);
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_FALSE(written);
    for (const DBError& e : all.errors) ADD_FAILURE() << e.message();
    for (const auto& [other, other_bytes] : whole.boxes) {
      if (other == id) continue;
      ASSERT_TRUE(all.boxes.at(other)) << "box " << other;
      EXPECT_EQ(*all.boxes.at(other), *other_bytes) << "box " << other;
    }
  }
  EXPECT_GE(damaged_lists, 7u);  // six index lists and the plain list
}

}  // namespace
}  // namespace kdb
