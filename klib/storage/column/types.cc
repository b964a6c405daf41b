/*
 * Writes and reads the compression settings and the index meta as maps of named fields, and
 * searches sorted rows by a key of one or two texts. Each writer and its reader share the field
 * names, so a name has to change in both.
 */
#include "klib/storage/column/types.h"

#include "klib/serialize/value_codec/value_codec.h"

namespace klib {

void write_value(ValueWriter& w, const ColumnCompressConfig& c) {
  w.map(2);
  w.field("compress", c.compress);
  w.field("num_compress", c.num_compress);
}

ValueStatus read_value(ValueReader& r, ColumnCompressConfig& c) {
  static constexpr FieldSpec kFields[] = {{"compress", kRequired}, {"num_compress", kRequired}};
  // The callback's field number is the position in kFields, so reordering that table means
  // reordering this choice as well.
  return read_fields(r, kFields,
                     [&](size_t field, ValueReader& r) { return r.read(field == 0 ? c.compress : c.num_compress); });
}

void write_value(ValueWriter& w, const ColumnIndexMeta& m) {
  w.map(3);
  w.field("cmp", m.cmp);
  w.field("index_start", m.index_start);
  w.field("index_lens", m.index_lens);
}

ValueStatus read_value(ValueReader& r, ColumnIndexMeta& m) {
  static constexpr FieldSpec kFields[] = {{"cmp", kRequired}, {"index_start", kRequired}, {"index_lens", kRequired}};
  return read_fields(r, kFields, [&](size_t field, ValueReader& r) -> ValueStatus {
    switch (field) {
      case 0: return r.read(m.cmp);
      case 1: return r.read(m.index_start);
      default: return r.read(m.index_lens);
    }
  });
}

std::pair<bool, size_t> seek_rows(const std::vector<TextColumn>& columns, std::string_view a, std::string_view b) {
  size_t count = columns.empty() ? 0 : columns[0].len();
  auto compare = [&](size_t row) {
    // The second column matters only when the first is equal; with a single column, b is ignored.
    if (int c = text_at(columns[0], row).compare(a); c != 0) return c;
    return columns.size() > 1 ? text_at(columns[1], row).compare(b) : 0;
  };
  size_t lo = 0, hi = count;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    int c = compare(mid);
    // Among equal rows this is whichever one the halving meets, not necessarily the first.
    if (c == 0) return {true, mid};
    if (c > 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  // lo is now the number of rows below the key. For rows a, c and key b it is 1, giving row 0. An
  // empty table also gives index 0, though it has no such row.
  return {false, lo > 0 ? lo - 1 : 0};
}

}  // namespace klib
