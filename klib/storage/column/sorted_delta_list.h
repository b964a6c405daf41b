#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "klib/common_storage/common_storage.h"
#include "klib/storage/column/types.h"

namespace klib {

// A front-coded list of byte strings: item i is the first prefix(i) bytes of item i - 1 followed by the next
// suffix(i) bytes of `data`. Item 0 has prefix 0. A list exists only with its structure checked.
class SortedDeltaBytesListCoreRaw {
 public:
  struct Item {
    uint16_t prefix;
    uint16_t suffix;
  };

  static constexpr std::string_view kTypeName =
      "klib::utils::collections::sorted_list::sorted_delta_list::SortedDeltaBytesListCoreRaw<klib::utils::"
      "collections::sorted_list::sorted_delta_list_types::SortedDeltaBytesListDeltaIntC<u16>>";

  // Checks that every prefix is at most the previous item's length and that the suffixes add up to `data`;
  // fails with UnexpectedDataEnd naming the list's type otherwise.
  static ColumnResult<SortedDeltaBytesListCoreRaw> from_parts(std::vector<Item> items, std::vector<uint8_t> data);

  size_t size() const { return items_.size(); }

  // A reader's position in a list: the current item's bytes and where the walk stands.
  class Cursor {
   public:
    const std::string& bytes() const { return buf_; }
    bool past_end() const { return past_end_; }

   private:
    friend class SortedDeltaBytesListCoreRaw;
    std::string buf_;
    size_t current_ = 0;
    size_t data_pos_ = 0;
    bool started_ = false;
    bool past_end_ = false;
  };

  // Makes item `index` the cursor's current item, or marks it past the end when `index` >= size(). Walking
  // forward costs one prefix truncation and one suffix copy per item; seeking backwards restarts at item 0.
  void seek(Cursor& cursor, size_t index) const;
  // The cursor's item as text; an item that is not UTF-8 is logged and read as the empty text.
  static std::string_view item_str(const Cursor& cursor);

 private:
  SortedDeltaBytesListCoreRaw(std::vector<Item> items, std::vector<uint8_t> data)
      : items_(std::move(items)), data_(std::move(data)) {}

  std::vector<Item> items_;
  std::vector<uint8_t> data_;
};

// Loads one stored list of `count` items: the number block (prefix lengths then suffix lengths, compacted,
// under `cfg.num_compress`) and the data block (under `cfg.compress`; a LEB128 length and raw bytes for
// code 0). Items that are not UTF-8 are logged. Returns the list and the bytes used.
ColumnResult<std::pair<SortedDeltaBytesListCoreRaw, size_t>> load_sorted_bytes_column(uint32_t count,
                                                                                      const ColumnCompressConfig& cfg,
                                                                                      std::span<const uint8_t> bytes);

// The string columns of a row group: `columns` stored lists of `count` items, one after another, each walked
// from item 0 and copied out as text. Returns the columns and the bytes used.
ColumnResult<std::pair<std::vector<TextColumn>, size_t>> decode_row_group(uint32_t count, size_t columns,
                                                                          const ColumnCompressConfig& cfg,
                                                                          std::span<const uint8_t> bytes);

}  // namespace klib
