#include "kdb/common_storage/common_loose_list.h"

#include <algorithm>
#include <array>

#include "kdb/db_storage/storage_manager/batch_reader.h"
#include "kdb/db_utils/fatal.h"
#include "kdb/db_utils/le.h"
#include "klib/serialize/const_size_serialize_trim.h"
#include "klib/serialize/const_size_serialize_with_flag.h"

namespace kdb {

namespace {

using SlotWord = klib::CSSerializeWithFlg<klib::CSSerializeTrim<4, uint64_t>>;
constexpr uint8_t kInUse = 0x80;

uint64_t info_pos(uint64_t i) { return CLooseList::kHeaderSize + CLooseList::kSlotSize * i; }
uint64_t item_pos(uint64_t i) { return info_pos(i) + 4; }

template <class T>
DBResult<T> decode(std::span<const uint8_t> bytes) {
  size_t cursor = 0;
  auto v = klib::cs_deserialize<T>(bytes, cursor);
  if (!v) return std::unexpected(DBError::cs_serialize(std::move(v.error())));
  return std::move(*v);
}

template <class T, size_t N>
DBResult<std::array<uint8_t, N>> encode(const T& value) {
  std::array<uint8_t, N> bytes{};
  if (auto r = klib::cs_serialize(value, bytes, 0); !r) return std::unexpected(DBError::cs_serialize(r.error()));
  return bytes;
}

// Slot i's box, none when the slot is not in use; `bytes` are the slot's 18 bytes.
DBResult<std::optional<BoxInfoPiece>> decode_slot(std::span<const uint8_t> bytes) {
  auto word = decode<SlotWord>(bytes.first(4));
  if (!word) return std::unexpected(word.error());
  if ((word->flags & kInUse) == 0) return std::nullopt;
  auto piece = decode<BoxInfoPiece>(bytes.subspan(4));
  if (!piece) return std::unexpected(piece.error());
  return std::optional(*piece);
}

}  // namespace

DBResult<void> CLooseList::read(uint64_t pos, std::span<uint8_t> out) {
  if (auto r = DBBox::read_storage(list_, sm_, pages_, pos, out); !r) return std::unexpected(DBError::err(r.error()));
  return {};
}

DBResult<void> CLooseList::write(uint64_t pos, std::span<const uint8_t> data) {
  if (auto r = DBBox::write_storage(list_, sm_, pages_, pos, data); !r) {
    return std::unexpected(DBError::err(r.error()));
  }
  return {};
}

DBResult<CLooseListInfo> CLooseList::read_header() {
  std::array<uint8_t, kHeaderSize> bytes{};
  if (auto r = read(0, bytes); !r) return std::unexpected(r.error());
  auto header = decode<CLooseListInfo>(bytes);
  if (!header) return header;
  // Slot counts come from the file: every slot they name must lie within the list's data.
  uint64_t room = list_.ctx_len < kHeaderSize ? 0 : (list_.ctx_len - kHeaderSize) / kSlotSize;
  if (header->used > room || header->free > room - header->used) {
    return std::unexpected(data_err("box-info list counts more slots than it holds"));
  }
  return header;
}

DBResult<void> CLooseList::write_header(const CLooseListInfo& header) {
  auto bytes = encode<CLooseListInfo, kHeaderSize>(header);
  if (!bytes) return std::unexpected(bytes.error());
  return write(0, *bytes);
}

DBResult<std::pair<uint64_t, bool>> CLooseList::read_info(uint64_t i) {
  std::array<uint8_t, 4> bytes{};
  if (auto r = read(info_pos(i), bytes); !r) return std::unexpected(r.error());
  auto word = decode<SlotWord>(bytes);
  if (!word) return std::unexpected(word.error());
  return std::pair{word->value.value, (word->flags & kInUse) != 0};
}

DBResult<void> CLooseList::write_info(uint64_t i, uint64_t value, bool in_use) {
  auto bytes = encode<SlotWord, 4>(SlotWord{{value}, uint8_t(in_use ? kInUse : 0)});
  KDB_CHECK(bytes.has_value(), "box-info slot value does not fit 31 bits");
  return write(info_pos(i), *bytes);
}

DBResult<std::optional<BoxInfoPiece>> CLooseList::read_box_info_piece(const CLooseListInfo& header, uint64_t i) {
  if (i >= header.slots()) return std::nullopt;
  std::array<uint8_t, kSlotSize> bytes{};
  if (auto r = read(info_pos(i), bytes); !r) return std::unexpected(r.error());
  return decode_slot(bytes);
}

DBResult<void> CLooseList::first_chunks(const CLooseListInfo& header,
                                        const std::function<void(std::span<const uint32_t>, int)>& found) {
  // Every load reads every slot, so only the in-use flag (the top bit of the slot word's last byte) and the
  // first field (little-endian, right after the word) are looked at, a batch of slots at a time, each by the
  // worker that read it (see `read_in_batches`). A list without page copies (a load's) is read by system calls
  // rather than through the freshly mapped file.
  const bool from_file = list_.ctx_pages.len() == 0 && list_.chunks && info_pos(header.slots()) <= list_.capacity();
  constexpr uint64_t kBatch = 4096;
  std::array<std::vector<uint8_t>, 2> bytes;    // each worker's batch
  std::array<std::vector<uint32_t>, 2> firsts;  // and the first chunks in it
  std::array<std::optional<DBError>, 2> error;  // of each worker's failed read
  const BatchesRead done = read_in_batches(
      ceil_div(header.slots(), kBatch),
      [&](uint64_t b, int worker) {
        uint64_t at = b * kBatch;
        bytes[worker].resize(std::min(kBatch, header.slots() - at) * kSlotSize);
        auto r = from_file ? sm_.read_bulk_at(*list_.chunks, info_pos(at), bytes[worker])
                           : read(info_pos(at), bytes[worker]);
        if (!r) error[worker] = std::move(r.error());
        return r.has_value();
      },
      [&](uint64_t, int worker) {
        const std::vector<uint8_t>& batch = bytes[worker];
        std::vector<uint32_t>& out = firsts[worker];
        out.resize(kBatch);
        uint64_t n = 0;
        for (const uint8_t* slot = batch.data(); slot != batch.data() + batch.size(); slot += kSlotSize) {
          if (slot[3] & kInUse) out[n++] = load_le<uint32_t>(slot + 4);
        }
        found(std::span(out).first(n), worker);
        return true;
      });
  if (done.failed) return std::unexpected(std::move(*error[done.failed_worker]));
  return {};
}

DBResult<void> CLooseList::write_item(uint64_t i, const BoxInfoPiece& piece) {
  auto bytes = encode<BoxInfoPiece, 14>(piece);
  if (!bytes) return std::unexpected(bytes.error());
  return write(item_pos(i), *bytes);
}

DBResult<uint32_t> CLooseList::take_slot(CLooseListInfo& header, const BoxInfoPiece& piece) {
  uint64_t id;
  if (header.free > 0) {
    auto top = read_info(header.free - 1);
    if (!top) return std::unexpected(top.error());
    id = top->first;
    // The free stack comes from the file: it must name a slot of the list that is not in use.
    if (id >= header.slots()) return std::unexpected(data_err("free box slot outside the box-info list"));
    auto slot = read_info(id);
    if (!slot) return std::unexpected(slot.error());
    if (slot->second) return std::unexpected(data_err("free box slot is in use"));
    header.free -= 1;
  } else {
    id = header.used;
    KDB_CHECK(id < (uint64_t(1) << 31), "box-info list is full");
    list_.ctx_len = std::max(list_.ctx_len, info_pos(id + 1));
  }
  header.used += 1;
  auto slot = read_info(id);
  if (!slot) return std::unexpected(slot.error());
  if (auto r = write_info(id, slot->first, true); !r) return std::unexpected(r.error());
  if (auto r = write_item(id, piece); !r) return std::unexpected(r.error());
  if (auto r = write_header(header); !r) return std::unexpected(r.error());
  return uint32_t(id);
}

DBResult<void> CLooseList::give_back_slot(CLooseListInfo& header, uint32_t id) {
  auto own = read_info(id);
  if (!own) return std::unexpected(own.error());
  if (auto r = write_info(id, own->first, false); !r) return r;
  auto top = read_info(header.free);
  if (!top) return std::unexpected(top.error());
  if (auto r = write_info(header.free, id, top->second); !r) return r;
  header.free += 1;
  header.used -= 1;
  return write_header(header);
}

}  // namespace kdb
