#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kdb/db_storage/db_error.h"
#include "kdb/db_storage/db_types.h"
#include "kdb/db_structure/db_box.h"
#include "klib/serialize/const_size_serialize.h"

namespace kdb {

// The 16-byte header of a loose list: slots that hold a box, slots given back.
struct CLooseListInfo {
  uint64_t used = 0;
  uint64_t free = 0;
  static constexpr std::string_view kCsTypeName = "kdb::common_storage::common_loose_list::CLooseListInfo";
  static constexpr auto kCsFields = std::tuple{&CLooseListInfo::used, &CLooseListInfo::free};

  uint64_t slots() const { return used + free; }
  bool operator==(const CLooseListInfo&) const = default;
};

// Slot i of the box-info list: the box's first chunk, length and data type.
struct BoxInfoPiece {
  uint32_t first_chunk = 0;
  uint64_t len = 0;
  DBBoxDataType data_type = DBBoxDataType::None;
  static constexpr std::string_view kCsTypeName = "kdb::db_structure::db_box::BoxInfoPiece";
  static constexpr auto kCsFields =
      std::tuple{&BoxInfoPiece::first_chunk, &BoxInfoPiece::len, &BoxInfoPiece::data_type};

  bool operator==(const BoxInfoPiece&) const = default;
};

// The box-info list: a loose list in a piece of its own whose slot i describes box i. Its record is locked by
// the caller, who also holds the storage manager; changes land in the record's page copies and reach the
// file with the next sync.
class CLooseList {
 public:
  static constexpr uint64_t kHeaderSize = 16;
  static constexpr uint64_t kSlotSize = 18;

  CLooseList(DBBoxMetaData& list, const SingleStorageManager& sm, PageGeometry pages)
      : list_(list), sm_(sm), pages_(pages) {}

  // Reads the header; counts whose slots do not fit the list's data give `DBDataErr`.
  DBResult<CLooseListInfo> read_header();
  DBResult<void> write_header(const CLooseListInfo& header);

  // The info word of slot i: a 31-bit value and the in-use flag.
  DBResult<std::pair<uint64_t, bool>> read_info(uint64_t i);
  DBResult<void> write_info(uint64_t i, uint64_t value, bool in_use);
  // No box for a slot out of range or not in use.
  DBResult<std::optional<BoxInfoPiece>> read_box_info_piece(const CLooseListInfo& header, uint64_t i);
  DBResult<void> write_item(uint64_t i, const BoxInfoPiece& piece);
  // Hands the first chunks of every box in the list to `found(firsts, worker)`, in one pass, a batch of slots
  // at a time, on the worker that read the batch (see `read_in_batches`): the two workers' calls may overlap,
  // and each worker's come in slot order. A slot that does not decode is left out (its box fails when it is
  // opened). `header` is one that `read_header` gave: its counts fit the list.
  DBResult<void> first_chunks(const CLooseListInfo& header,
                              const std::function<void(std::span<const uint32_t>, int)>& found);

  // Takes a slot (a given-back one first, else a new one at the end), marks it in use, writes its piece and
  // the header; returns the box id.
  DBResult<uint32_t> take_slot(CLooseListInfo& header, const BoxInfoPiece& piece);
  // Gives slot `id` back to the free stack and writes the header.
  DBResult<void> give_back_slot(CLooseListInfo& header, uint32_t id);

 private:
  DBResult<void> read(uint64_t pos, std::span<uint8_t> out);
  DBResult<void> write(uint64_t pos, std::span<const uint8_t> data);

  DBBoxMetaData& list_;
  const SingleStorageManager& sm_;
  PageGeometry pages_;
};

}  // namespace kdb
