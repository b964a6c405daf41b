/*
 * Tests the writer mainly by round trip: tables are written, opened with klib::ColumnReader, and
 * compared with the input both by a full walk and by key lookups. sample_table supplies repeatable
 * random input and walk collects what the reader returns. Further tests pin the exact bytes of one
 * front-coded list, check inputs that must be refused, and run the command line tool on a small
 * TSV file.
 */
#include "tools/column_storage/column_storage_writer.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "klib/storage/column/column_reader.h"
#include "klib/storage/column/sorted_delta_list.h"

namespace tools {
namespace {

using klib::CompressMethod;
using Rows = std::vector<std::vector<std::string>>;

// A pronunciation-like table: keys of one to three CJK characters, one to four readings each, sorted.
Rows sample_table(size_t keys, uint32_t seed = 1) {
  // A fixed seed gives the same table on every run, so a failure can be repeated.
  std::mt19937 rng(seed);
  static constexpr const char* kSyllables[] = {"ling", "hua", "huai", "huo", "yi", "ding", "zheng", "qi", "yue"};
  Rows rows;
  for (size_t k = 0; k < keys; ++k) {
    std::string key;
    for (uint32_t n = 1 + rng() % 3, i = 0; i < n; ++i) {
      // The range 0x4E00 to 0x9DFF stays within three-byte UTF-8, which the next lines build by
      // hand: 0x4E00 becomes E4 B8 80.
      uint32_t cp = 0x4E00 + rng() % 0x5000;
      key += static_cast<char>(0xE0 | cp >> 12);
      key += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      key += static_cast<char>(0x80 | (cp & 0x3F));
    }
    for (uint32_t n = 1 + rng() % 4, i = 0; i < n; ++i) rows.push_back({key, kSyllables[rng() % 9]});
  }
  // Lookups need sorted rows, and std::unique removes only adjacent duplicates, so sorting comes
  // first. Duplicates do occur, since readings are drawn with repetition.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

// Reads groups until the reader returns an empty one. A read error is recorded as a test failure
// and ends the walk with the rows gathered so far, so the caller's comparison still runs.
Rows walk(klib::ColumnReader& reader) {
  Rows rows;
  for (;;) {
    auto group = reader.read_rows();
    EXPECT_TRUE(group.has_value()) << group.error().message();
    if (!group || !*group) return rows;
    for (size_t i = 0; i < (*group)->count; ++i) {
      std::vector<std::string> row;
      // Each cell becomes a string of its own, so the result does not depend on the group's
      // lifetime.
      for (size_t c = 0; c < (*group)->columns.size(); ++c) row.emplace_back((*group)->cell(i, c));
      rows.push_back(row);
    }
  }
}

TEST(ColumnStorageWriterTest, TablesReadBackUnderEveryCompressionAndIndexDepth) {
  Rows table = sample_table(3000);
  struct Case {
    klib::ColumnCompressConfig cmp;
    uint32_t rows_per_group;
    uint32_t items_per_part;
  };
  // The table has at most 12,000 rows, thus at most 94 groups of 128, which fit in one part of
  // 256. Small parts force deeper indexes, and one row per group makes every row an index item.
  const Case cases[] = {
      {{{CompressMethod::Lz4Block, 0}, {CompressMethod::Lz4Block, 0}}, 128, 256},  // one index level
      {{{CompressMethod::Stored, 0}, {CompressMethod::Stored, 0}}, 128, 4},        // several levels
      {{{CompressMethod::Deflate, 6}, {CompressMethod::Zstd, 3}}, 50, 2},
      {{{CompressMethod::Lz4Frame, 0}, {CompressMethod::SnappyFrame, 0}}, 1, 16},
      {{{CompressMethod::Zstd, 19}, {CompressMethod::Stored, 0}}, 1000, 2},
  };
  // The expected answers. The table is sorted, so each key's values are collected in the order a
  // lookup should return them.
  std::map<std::string, std::vector<std::string>> readings;
  for (const auto& row : table) readings[row[0]].push_back(row[1]);
  for (const auto& c : cases) {
    // Adds the methods and sizes of the current case to any failure message inside the loop.
    SCOPED_TRACE(testing::Message() << int(c.cmp.compress.ty) << "/" << int(c.cmp.num_compress.ty) << " "
                                    << c.rows_per_group << " " << c.items_per_part);
    auto container = write_column_storage(table, 2, {c.cmp, c.rows_per_group, c.items_per_part});
    ASSERT_TRUE(container.has_value()) << container.error();
    auto reader = klib::ColumnReader::open(*container, 2);
    ASSERT_TRUE(reader.has_value()) << reader.error().message();
    EXPECT_EQ(reader->meta().cmp, c.cmp);
    EXPECT_EQ(walk(*reader), table);

    // Every key, then some keys again in another order (the reader seeks backwards through the index).
    for (const auto& [key, values] : readings) {
      auto found = reader->lookup(key);
      ASSERT_TRUE(found.has_value()) << found.error().message();
      ASSERT_EQ(*found, values) << key;
    }
    std::vector<std::string> keys;
    for (const auto& entry : readings) keys.push_back(entry.first);
    // Steps down by 97, with the minimum keeping the unsigned index from wrapping: 150, 53, then
    // 0, which ends the loop.
    for (size_t i = keys.size(); i > 0; i -= std::min<size_t>(i, 97)) {
      EXPECT_EQ(reader->lookup(keys[i - 1]).value(), readings[keys[i - 1]]);
    }
    // Misses at both ends: the empty string sorts before every key, and U+10FFFF after them, as
    // their first byte is at most E9. A miss is an empty list, not an error.
    EXPECT_EQ(reader->lookup("").value(), std::vector<std::string>{});
    EXPECT_EQ(reader->lookup("\xF4\x8F\xBF\xBF").value(), std::vector<std::string>{});
  }
}

TEST(ColumnStorageWriterTest, SmallAndOddTables) {
  // No rows at all, an empty value, an empty key shared by two rows, and a value of exactly the
  // longest permitted length.
  for (const Rows& table : {Rows{}, Rows{{"a", ""}}, Rows{{"", ""}, {"", "x"}}, Rows{{"k", std::string(65535, 'v')}}}) {
    auto container = write_column_storage(table, 2, {});
    ASSERT_TRUE(container.has_value()) << container.error();
    auto reader = klib::ColumnReader::open(*container, 2);
    ASSERT_TRUE(reader.has_value()) << reader.error().message();
    EXPECT_EQ(walk(*reader), table);
  }
  Rows three = {{"a", "b", "c"}, {"a", "c", "d"}, {"b", "a", "a"}};
  auto container = write_column_storage(three, 3, {});
  ASSERT_TRUE(container.has_value());
  auto reader = klib::ColumnReader::open(*container, 3);
  ASSERT_TRUE(reader.has_value());
  // The second argument is a column index counted from zero, so this returns the third column of
  // both "a" rows.
  EXPECT_EQ(reader->lookup("a", 2).value(), (std::vector<std::string>{"c", "d"}));

  // One byte over the item limit, then a row with too few columns, then a part size that is
  // refused even though the table is empty.
  EXPECT_FALSE(write_column_storage({{"k", std::string(65536, 'v')}}, 2, {}).has_value());
  EXPECT_FALSE(write_column_storage({{"k"}}, 2, {}).has_value());
  EXPECT_FALSE(write_column_storage({}, 2, {.items_per_part = 1}).has_value());
}

TEST(ColumnStorageWriterTest, FrontCodedColumnsStoreOnlySuffixes) {
  std::vector<std::string> items = {"一", "丁", "七"};
  std::vector<uint8_t> out;
  klib::ColumnCompressConfig inline_cfg = {{CompressMethod::Stored, 0}, {CompressMethod::Stored, 0}};
  ASSERT_TRUE(write_sorted_bytes_column(items, inline_cfg, out).has_value());
  // Prefixes 0, 2, 2 become 08 00 28: width 2, base 0, and the values packed from the low bits up.
  // Suffix lengths 3, 1, 1 become 08 01 02: width 2, base 1, offsets 2, 0, 0. Then come the data
  // length 5, all of E4 B8 80, and only the last byte of each other character.
  EXPECT_EQ(out, (std::vector<uint8_t>{0x08, 0x00, 0x28, 0x08, 0x01, 0x02, 0x05, 0xE4, 0xB8, 0x80, 0x81, 0x83}));
}

TEST(ColumnStorageWriterTest, CommandLineToolSortsTsvRows) {
  namespace fs = std::filesystem;
  // mkdtemp replaces the X characters in place, so it needs a writable string.
  std::string tmpl = (fs::temp_directory_path() / "column_tool_XXXXXX").string();
  fs::path dir = mkdtemp(tmpl.data());
  // The rows are out of order, one line ends in CR LF and one is blank; none of this may show in
  // the result.
  std::ofstream(dir / "in.tsv") << "㓰\thuo\n〇\tling\n㓰\thua\r\n\n㓰\thuai\n";
  std::string cmd = std::string(WRITE_COLUMN_STORAGE) + " --rows-per-group 2 --compress 1:6 '" +
                    (dir / "in.tsv").string() + "' '" + (dir / "out.bin").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(dir / "out.bin", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  auto reader = klib::ColumnReader::open(bytes, 2);
  ASSERT_TRUE(reader.has_value()) << reader.error().message();
  EXPECT_EQ(reader->meta().cmp.compress, (klib::CompressConfig{CompressMethod::Deflate, 6}));
  // Once sorted, the four rows fill two groups and this key's readings lie on both sides of the
  // border, so the lookup has to continue into the second group.
  EXPECT_EQ(reader->lookup("㓰").value(), (std::vector<std::string>{"hua", "huai", "huo"}));
  // A refused --compress value must show in the exit status.
  EXPECT_NE(std::system((std::string(WRITE_COLUMN_STORAGE) + " --compress 9 a b 2>/dev/null").c_str()), 0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tools
