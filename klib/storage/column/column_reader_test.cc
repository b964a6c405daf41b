/*
 * Checks the reader against containers that build() lays out byte by byte: row groups, one index
 * part, the compressed meta and its length written backward. Rows, group sizes, meta writer and
 * index lists come from a Build, so a test can spoil one part and keep the rest well formed. The
 * tests go from walking, seeking and lookups to the meta's exact bytes, error texts and damaged
 * input.
 */
#include "klib/storage/column/column_reader.h"

#include <functional>

#include <gtest/gtest.h>

#include "klib/compression/compression.h"
#include "klib/serialize/value_codec/value_codec.h"
#include "klib/utils/compact_int/compact_int.h"

namespace klib {
namespace {

using Bytes = std::vector<uint8_t>;
using Row = std::pair<std::string, std::string>;

// Containers assembled by hand: inline number lists as raw batches, texts front-coded, one index level.

void append_bytes(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Each batch of up to eight values opens with 0xFC, then four bytes per value, low byte first;
// nine values give 1 + 32 + 1 + 4 = 38 bytes.
Bytes raw_list(const std::vector<uint32_t>& values) {
  Bytes out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i % 8 == 0) out.push_back(0xFC);
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(values[i] >> (8 * k)));
  }
  return out;
}

// Each item keeps only the bytes that differ from the item before. hua, huai, huo give prefixes 0,
// 3, 2, suffixes 3, 1, 1 and the data huaio. Prefixes count bytes, so one may end inside a UTF-8
// character, as between 㓰 and 㔾, which share one byte.
Bytes stored_column(const std::vector<std::string>& items) {
  std::vector<uint32_t> prefixes, suffixes;
  std::string data, prev;
  for (const auto& item : items) {
    size_t p = 0;
    while (p < prev.size() && p < item.size() && prev[p] == item[p]) ++p;
    prefixes.push_back(static_cast<uint32_t>(p));
    suffixes.push_back(static_cast<uint32_t>(item.size() - p));
    data += item.substr(p);
    prev = item;
  }
  Bytes out = raw_list(prefixes);
  append_bytes(out, raw_list(suffixes));
  write_varint(data.size(), out);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Needs at least one value, which build() ensures by starting its lists with 0. 0, 40, 90 become
// 0, then 40, 50. A falling pair wraps modulo 2^32, so a tweaked list can still be written.
Bytes sorted_list(const std::vector<uint32_t>& values) {
  Bytes out;
  write_varint(values[0], out);
  std::vector<uint32_t> diffs;
  for (size_t i = 1; i < values.size(); ++i) diffs.push_back(values[i] - values[i - 1]);
  append_bytes(out, raw_list(diffs));
  return out;
}

// Stored for both methods lets the blocks go in as built, and the single length stands for the one
// index level.
void write_meta(ValueWriter& w, uint64_t index_start, uint32_t index_len) {
  w.write(ColumnIndexMeta{{{CompressMethod::Stored, 0}, {CompressMethod::Stored, 0}}, index_start, {index_len}});
}

struct Build {
  std::vector<Row> rows;
  std::vector<uint32_t> group_sizes;
  std::function<void(ValueWriter&, uint64_t index_start, uint32_t index_len)> meta = write_meta;
  // Runs after the groups are laid out and before the lists are written, so it changes what the
  // index claims and not the groups.
  std::function<void(std::vector<uint32_t>& offsets, std::vector<uint32_t>& row_starts)> tweak_index;
};

Bytes build(const Build& b) {
  Bytes out;
  std::vector<uint32_t> offsets = {0}, row_starts = {0};
  std::vector<std::string> first_keys, first_values;
  size_t row = 0;
  for (uint32_t size : b.group_sizes) {
    std::vector<std::string> keys, values;
    for (uint32_t i = 0; i < size; ++i, ++row) {
      keys.push_back(b.rows[row].first);
      values.push_back(b.rows[row].second);
    }
    first_keys.push_back(keys.empty() ? "" : keys[0]);
    first_values.push_back(values.empty() ? "" : values[0]);
    append_bytes(out, stored_column(keys));
    append_bytes(out, stored_column(values));
    // Each group adds its end, which is the next group's start, to the leading 0; sizes 5, 3, 2
    // give row starts 0, 5, 8, 10.
    offsets.push_back(static_cast<uint32_t>(out.size()));
    row_starts.push_back(static_cast<uint32_t>(row));
  }
  if (b.tweak_index) b.tweak_index(offsets, row_starts);
  uint64_t index_start = out.size();
  write_varint(b.group_sizes.size(), out);
  append_bytes(out, stored_column(first_keys));
  append_bytes(out, stored_column(first_values));
  append_bytes(out, sorted_list(offsets));
  append_bytes(out, sorted_list(row_starts));
  ValueWriter w;
  b.meta(w, index_start, static_cast<uint32_t>(out.size() - index_start));
  Bytes meta;
  // Lz4Block is fixed here because the reader must unpack the meta before it can see the config
  // inside.
  EXPECT_TRUE(compress(CompressMethod::Lz4Block, 0, std::move(w).take(), meta).has_value());
  append_bytes(out, meta);
  write_varint_backward(meta.size(), out);
  return out;
}

// Must stay sorted by the bytes of both columns. ○ and 〇 are two different characters, and 丁 lies
// in groups 1 and 2 so that a lookup has to cross the border.
const std::vector<Row> kRows = {
    {"○", "ling"},   {"〇", "ling"}, {"㓰", "hua"},  {"㓰", "huai"}, {"㓰", "huo"},  // group 0
    {"㔾", "jie"},   {"一", "yi"},   {"丁", "ding"},                                 // group 1
    {"丁", "zheng"}, {"七", "qi"},                                                   // group 2
};

TEST(ColumnReaderTest, WalksRowGroupsInOrder) {
  Bytes container = build({kRows, {5, 3, 2}});
  auto reader = ColumnReader::open(container, 2);
  ASSERT_TRUE(reader.has_value()) << reader.error().message();
  std::vector<Row> seen;
  std::vector<uint32_t> firsts;
  for (;;) {
    auto group = reader->read_rows();
    ASSERT_TRUE(group.has_value()) << group.error().message();
    if (!*group) break;
    firsts.push_back((*group)->first_row);
    for (size_t i = 0; i < (*group)->count; ++i) seen.emplace_back((*group)->cell(i, 0), (*group)->cell(i, 1));
  }
  EXPECT_EQ(seen, kRows);
  EXPECT_EQ(firsts, (std::vector<uint32_t>{0, 5, 8}));
  EXPECT_EQ(reader->read_rows().value(), nullptr);
}

TEST(ColumnReaderTest, SeeksByKeyPair) {
  Bytes container = build({kRows, {5, 3, 2}});
  auto reader = ColumnReader::open(container, 2);
  ASSERT_TRUE(reader.has_value());
  const RowGroup* group = reader->read_rows().value();
  ASSERT_NE(group, nullptr);
  // When all rows are above the key the answer is row 0, not found; otherwise it is the last row
  // not above the key.
  EXPECT_EQ(group->seek("", ""), std::pair(false, size_t{0}));
  EXPECT_EQ(group->seek("㓰", ""), std::pair(false, size_t{1}));  // the row before the first 㓰 row
  EXPECT_EQ(group->seek("㓰", "huai"), std::pair(true, size_t{3}));
  EXPECT_EQ(group->seek("㓰", "hu"), std::pair(false, size_t{1}));  // a prefix sorts first
  EXPECT_EQ(group->seek("龠", ""), std::pair(false, size_t{4}));
}

TEST(ColumnReaderTest, LooksUpKeysAcrossRowGroups) {
  Bytes container = build({kRows, {5, 3, 2}});
  auto reader = ColumnReader::open(container, 2);
  ASSERT_TRUE(reader.has_value());
  using Values = std::vector<std::string>;
  // One reader serves the cases, which jump back and forth, so each lookup has to reposition the
  // index. 乂 sorts after the last key, 七.
  const std::pair<const char*, Values> cases[] = {
      {"㓰", {"hua", "huai", "huo"}},
      {"丁", {"ding", "zheng"}},
      {"○", {"ling"}},
      {"七", {"qi"}},
      {"乂", {}},
      {"", {}},
      {"龠", {}},
      {"一", {"yi"}},
  };
  for (const auto& [key, values] : cases) {
    auto found = reader->lookup(key);
    ASSERT_TRUE(found.has_value()) << key << ": " << found.error().message();
    EXPECT_EQ(*found, values) << key;
  }
  EXPECT_EQ(reader->lookup("丁", 0).value(), (Values{"丁", "丁"}));
  EXPECT_EQ(reader->lookup("丁", 2).error().kind, ColumnStorageError::Kind::DataErr);
}

TEST(ColumnReaderTest, MetaOfTheBuiltInTableTakes81Bytes) {
  ColumnIndexMeta meta{{{CompressMethod::Lz4Block, 0}, {CompressMethod::Lz4Block, 0}}, 42312, {502}};
  Bytes doc = encode_value_document(meta);
  // A3 opens a map of three and C6 a new 3-byte name. ty and level are names 2 and 3, so their
  // second use shrinks to C5 and C7. 41 48 A5 is 42312 in two bytes, low byte first, and 41 F6 01
  // is 502.
  Bytes expected = {0x50, 0x6F, 0x74, 0x00, 0xA3, 0xC6, 'c',  'm',  'p',  0xA2, 0xD0, 0x01, 'c',  'o', 'm',
                    'p',  'r',  'e',  's',  's',  0xA2, 0xC4, 't',  'y',  0x40, 0x04, 0xCA, 'l',  'e', 'v',
                    'e',  'l',  0x40, 0x00, 0xD8, 0x01, 'n',  'u',  'm',  '_',  'c',  'o',  'm',  'p', 'r',
                    'e',  's',  's',  0xA2, 0xC5, 0x40, 0x04, 0xC7, 0x40, 0x00, 0xD6, 0x01, 'i',  'n', 'd',
                    'e',  'x',  '_',  's',  't',  'a',  'r',  't',  0x41, 0x48, 0xA5, 0xD4, 0x01, 'i', 'n',
                    'd',  'e',  'x',  '_',  'l',  'e',  'n',  's',  0x81, 0x41, 0xF6, 0x01};
  EXPECT_EQ(doc, expected);
  Bytes stored;
  ASSERT_TRUE(compress(CompressMethod::Lz4Block, 0, doc, stored).has_value());
  // The 87-byte document shrinks to 81, which fits the single tail byte checked below.
  EXPECT_EQ(stored.size(), 81u);
  Bytes tail;
  write_varint_backward(stored.size(), tail);
  EXPECT_EQ(tail, Bytes{0x51});
  EXPECT_EQ(decode_value_document<ColumnIndexMeta>(doc), meta);
}

// Walks the whole table too, because an item's range and rows are checked when the walk takes it,
// after open() has succeeded.
std::string open_error(const Build& b) {
  Bytes container = build(b);
  auto reader = ColumnReader::open(container, 2);
  if (!reader) return reader.error().message();
  for (;;) {
    auto group = reader->read_rows();
    if (!group) return group.error().message();
    if (!*group) return "ok";
  }
}

TEST(ColumnReaderTest, RejectsBadMetaAndIndex) {
  // Writes the fields by hand so that ty can be any number; the case with 0 must pass, which shows
  // that this layout itself is right.
  auto meta_with_ty = [](uint8_t ty) {
    return [ty](ValueWriter& w, uint64_t index_start, uint32_t index_len) {
      w.map(3);
      w.key("cmp");
      w.map(2);
      w.key("compress");
      w.map(2);
      w.field("ty", ty);
      w.field("level", uint8_t{0});
      w.field("num_compress", CompressConfig{});
      w.field("index_start", index_start);
      w.field("index_lens", std::vector<uint32_t>{index_len});
    };
  };
  EXPECT_EQ(open_error({kRows, {5, 3, 2}, meta_with_ty(0)}), "ok");
  EXPECT_EQ(open_error({kRows, {5, 3, 2}, meta_with_ty(7)}),
            "Err: invalid value: 7, expected one of: 0, 1, 2, 3, 4, 5");
  EXPECT_EQ(open_error({kRows,
                        {5, 3, 2},
                        [](ValueWriter& w, uint64_t index_start, uint32_t) {
                          w.map(2);
                          w.field("cmp", ColumnCompressConfig{});
                          w.field("index_start", index_start);
                        }}),
            "Err: missing field `index_lens`");
  // The empty group has row starts 5 and 5, which item() accepts and next_block() refuses.
  EXPECT_EQ(open_error({kRows, {5, 0, 3, 2}}), "Data err: Unexpected emtpy column index");
  // Level-0 items must end by index_start, which the last offset now passes by 1000.
  EXPECT_EQ(open_error({kRows, {5, 3, 2}, write_meta, [](auto& offsets, auto&) { offsets.back() += 1000; }}),
            "Data err: Column index item out of range");
  // Row starts become 0, 5, 1, 10, so item 1 would run from 5 to 1.
  EXPECT_EQ(open_error({kRows, {5, 3, 2}, write_meta, [](auto&, auto& rows) { rows[2] = 1; }}),
            "Data err: Column index item with wrong rows");
  // The rows rise here, but the last item would hold 2^30 - 8 of them.
  EXPECT_EQ(open_error({kRows, {5, 3, 2}, write_meta, [](auto&, auto& rows) { rows[3] = 1u << 30; }}),
            "Data err: Column index item with wrong rows");
  EXPECT_EQ(open_error({kRows,
                        {5, 3, 2},
                        [](ValueWriter& w, uint64_t index_start, uint32_t index_len) {
                          write_meta(w, index_start, index_len + 1000);
                        }}),
            "Data err: Column index out of range");
  // N is 0 and each list holds just its leading 0, so the walk ends at once.
  EXPECT_EQ(open_error({{}, {}}), "ok");  // an empty table
}

TEST(ColumnReaderTest, DamagedContainersFailCleanly) {
  Bytes container = build({kRows, {5, 3, 2}});
  // Results are ignored, as some damage may leave a readable container; what counts is that the
  // calls return.
  auto exercise = [](const Bytes& bytes) {
    auto reader = ColumnReader::open(bytes, 2);
    if (!reader) return;
    (void)reader->lookup("丁");
    while (true) {
      auto group = reader->read_rows();
      if (!group || !*group) return;
    }
  };
  ::testing::internal::CaptureStderr();  // damaged texts are logged
  for (size_t n = 0; n < container.size(); ++n) exercise(Bytes(container.begin(), container.begin() + n));
  for (size_t i = 0; i < container.size(); ++i) {
    // Flips the lowest bit, the highest bit and all bits of the byte in turn.
    for (uint8_t flip : {0x01, 0x80, 0xFF}) {
      Bytes damaged = container;
      damaged[i] ^= flip;
      exercise(damaged);
    }
  }
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ColumnReader::open(Bytes{}, 2).has_value());
  EXPECT_FALSE(ColumnReader::open(Bytes{0x80}, 2).has_value());
  // The tail claims 5 bytes of meta where none come before it.
  EXPECT_FALSE(ColumnReader::open(Bytes{0x05}, 2).has_value());
}

}  // namespace
}  // namespace klib
