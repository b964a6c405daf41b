/*
 * Turns a head record into bytes and back, stores those bytes as a linked chain of chunks in the
 * file, and applies a stored record to the file again. On the way out, encode gives the content,
 * head_chain_shape chooses the chunks and write_head_chain fills them. On the way in,
 * replay_head_record runs read_head_chain, then decode, then its own checks, and only then writes.
 * Encoding and decoding share one field order with no tags, so a change to one side needs the same
 * change on the other.
 */
#include "kdb/db_storage/storage_manager/head_record.h"

#include <algorithm>

#include "kdb/db_storage/byte_reader.h"
#include "kdb/db_storage/file_head.h"
#include "kdb/db_utils/fatal.h"
#include "kdb/db_utils/le.h"
#include "klib/utils/compact_int/compact_int.h"

namespace kdb {

namespace {

constexpr std::string_view kHeadRecordType = "kdb::db_storage::storage_manager::head_record";
constexpr uint64_t kLastBlock = ~uint64_t(0);

// Whether [pos, pos + len) lies in the file after its head, so that a replay never writes over the head.
bool in_file(const FileStorage& file, uint64_t pos, uint64_t len) {
  // The remaining length is compared instead of pos + len, which could wrap for a damaged position
  // near 2^64. The subtraction cannot wrap either, because pos <= mapped_len is tested before it.
  return pos >= kFileHeadLen && pos <= file.mapped_len() && len <= file.mapped_len() - pos;
}

// The exponent is tested first because the shifts after it depend on it.
bool is_chunk(const FileStorage& file, uint64_t pos, uint8_t exp) {
  return is_chunk_exp(exp) && pos % (uint64_t(1) << exp) == 0 && in_file(file, pos, uint64_t(1) << exp);
}

}  // namespace

// Three 32-bit fields come first, then two 64-bit ones. decode_head_ptrs reads them by position in
// this same order.
void encode_head_ptrs(const SSingleHeadPtrs& head, std::vector<uint8_t>& out) {
  klib::write_varint(head.table_pos, out);
  klib::write_varint(head.saved_table_size, out);
  klib::write_varint(head.table_end, out);
  klib::write_varint(head.area_len, out);
  klib::write_varint(head.head_record_pos, out);
}

DBResult<std::pair<SSingleHeadPtrs, size_t>> decode_head_ptrs(std::span<const uint8_t> bytes) {
  ByteReader in(bytes);
  SSingleHeadPtrs head;
  uint32_t* u32s[] = {&head.table_pos, &head.saved_table_size, &head.table_end};
  for (uint32_t* field : u32s) {
    auto v = in.varint_u32();
    if (!v) return std::unexpected(v.error());
    *field = *v;
  }
  uint64_t* u64s[] = {&head.area_len, &head.head_record_pos};
  for (uint64_t* field : u64s) {
    auto v = in.varint_u64();
    if (!v) return std::unexpected(v.error());
    *field = *v;
  }
  // The bytes may go on after the pointers, so the number consumed is returned for the caller to
  // skip.
  return std::pair{head, bytes.size() - in.remaining()};
}

// Even a record with nothing in it gives three bytes (the kind and two zero counts), so its
// content meets the demand of head_chain_shape for a length above 0.
std::vector<uint8_t> HeadRecord::encode() const {
  std::vector<uint8_t> out;
  out.reserve(16 * 1024);
  out.push_back(saved ? 1 : 0);
  if (saved) encode_head_ptrs(*saved, out);
  klib::write_varint(copies.size(), out);
  for (const Copy& c : copies) {
    klib::write_varint(c.size, out);
    klib::write_varint(c.dest, out);
    klib::write_varint(c.src, out);
  }
  klib::write_varint(bak_list.size(), out);
  for (const BackupPieceInfo& piece : bak_list) {
    out.push_back(piece.size_exp);
    klib::write_varint(piece.positions.size(), out);
    for (uint64_t pos : piece.positions) klib::write_varint(pos, out);
  }
  // The changed entries carry no count: decode reads them until the content ends. They must
  // therefore stay the last part of the record.
  for (const auto& [index, entry] : changed) {
    klib::write_varint(index, out);
    out.push_back(entry.size_exp);
    klib::write_varint(entry.next, out);
    klib::write_varint(entry.pos, out);
  }
  return out;
}

DBResult<HeadRecord> HeadRecord::decode(std::span<const uint8_t> content) {
  ByteReader in(content);
  HeadRecord record;
  auto kind = in.boolean();
  if (!kind) return std::unexpected(kind.error());
  if (*kind) {
    // decode_head_ptrs uses a reader of its own, starting after the kind byte. `in` has not moved
    // past the pointers, so the bytes they took are skipped on it below.
    auto ptrs = decode_head_ptrs(content.subspan(1));
    if (!ptrs) return std::unexpected(ptrs.error());
    record.saved = ptrs->first;
    if (auto skip = in.bytes(ptrs->second, kHeadRecordType); !skip) return std::unexpected(skip.error());
  }
  auto copies = in.varint_u32();
  if (!copies) return std::unexpected(copies.error());
  // The count comes from the file and nothing is reserved from it. A count that is far too large
  // fails when the content runs out, not in a huge allocation.
  for (uint32_t i = 0; i < *copies; ++i) {
    auto size = in.varint_u32();
    if (!size) return std::unexpected(size.error());
    auto dest = in.varint_u64();
    if (!dest) return std::unexpected(dest.error());
    auto src = in.varint_u64();
    if (!src) return std::unexpected(src.error());
    record.copies.push_back({*size, *dest, *src});
  }
  auto pieces = in.varint_u32();
  if (!pieces) return std::unexpected(pieces.error());
  for (uint32_t i = 0; i < *pieces; ++i) {
    auto exp = in.fixed<uint8_t>("u8");
    if (!exp) return std::unexpected(exp.error());
    auto n = in.varint_u32();
    if (!n) return std::unexpected(n.error());
    BackupPieceInfo piece{{}, *exp};
    for (uint32_t j = 0; j < *n; ++j) {
      auto pos = in.varint_u64();
      if (!pos) return std::unexpected(pos.error());
      piece.positions.push_back(*pos);
    }
    record.bak_list.push_back(std::move(piece));
  }
  // Content may end only between two entries; an end inside one is an error from the reader.
  while (!in.empty()) {
    auto index = in.varint_u32();
    if (!index) return std::unexpected(index.error());
    auto exp = in.fixed<uint8_t>("u8");
    if (!exp) return std::unexpected(exp.error());
    auto next = in.varint_u32();
    if (!next) return std::unexpected(next.error());
    auto pos = in.varint_u64();
    if (!pos) return std::unexpected(pos.error());
    record.changed.emplace_back(*index, ChunkEntry{*pos, *next, *exp});
  }
  return record;
}

// The first pass estimates the block count from the content alone; the second picks the class
// again with the headers included, since they may push the total into a larger class. For 53
// bytes, a 64-byte chunk holds 52, so two blocks are needed. Their 128 bytes stay in the 64-byte
// class, giving {6, 2}.
std::pair<uint8_t, uint64_t> head_chain_shape(uint64_t content_len) {
  KDB_CHECK(content_len > 0, "empty head record");
  uint8_t e0 = size_class_exp(content_len);
  uint64_t per0 = (uint64_t(1) << e0) - kHeadBlockHeader;
  uint8_t exp = size_class_exp((content_len + per0 - 1) / per0 << e0);
  uint64_t per = (uint64_t(1) << exp) - kHeadBlockHeader;
  return {exp, (content_len + per - 1) / per};
}

// The exponent must be the real size of the chunks, since it decides how much goes into each.
// Positions beyond the needed count are left untouched.
void write_head_chain(FileStorage& file, std::span<const uint64_t> positions, uint8_t exp,
                      std::span<const uint8_t> content) {
  uint64_t per = (uint64_t(1) << exp) - kHeadBlockHeader;
  uint64_t count = (content.size() + per - 1) / per;
  KDB_CHECK(count <= positions.size(), "head record does not fit its chunks");
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t n = std::min<uint64_t>(per, content.size() - i * per);
    uint8_t header[kHeadBlockHeader];
    // The header is the content length in 4 bytes, then the next position in 8, both
    // little-endian.
    store_le(header, uint32_t(n));
    store_le(header + 4, i + 1 < count ? positions[i + 1] : kLastBlock);
    file.write(positions[i], header);
    file.write(positions[i] + kHeadBlockHeader, content.subspan(i * per, n));
  }
}

DBResult<std::vector<uint8_t>> read_head_chain(const FileStorage& file, uint64_t pos) {
  auto truncated = [] {
    return std::unexpected(
        DBError::cs_serialize(klib::CSSerializeErr::unexpected_data_end(std::string(kHeadRecordType))));
  };
  std::vector<uint8_t> content;
  // Chunks are at least 64 bytes and distinct, so a longer chain has met a loop.
  uint64_t max_blocks = file.mapped_len() / 64 + 1;
  for (uint64_t blocks = 0; pos != kLastBlock; ++blocks) {
    // The header range is checked before it is read, as `pos` comes from the caller or from the
    // previous block.
    if (blocks == max_blocks || !in_file(file, pos, kHeadBlockHeader)) return truncated();
    uint8_t header[kHeadBlockHeader];
    file.read(pos, header);
    uint32_t n = load_le<uint32_t>(header);
    // This check also bounds the resize below: a damaged length cannot ask for more memory than
    // the file has bytes.
    if (!in_file(file, pos + kHeadBlockHeader, n)) return truncated();
    size_t at = content.size();
    content.resize(at + n);
    file.read(pos + kHeadBlockHeader, std::span(content).subspan(at));
    pos = load_le<uint64_t>(header + 4);
  }
  return content;
}

DBResult<HeadReplay> replay_head_record(FileStorage& file, const SSingleHeadPtrs& current) {
  auto content = read_head_chain(file, current.head_record_pos);
  if (!content) return std::unexpected(content.error());
  auto record = HeadRecord::decode(*content);
  if (!record) return std::unexpected(record.error());

  HeadReplay out{record->saved.value_or(current), std::move(record->bak_list)};
  out.head.head_record_pos = 0;
  // Everything is checked before the first byte moves, so a damaged record changes nothing.
  for (const HeadRecord::Copy& c : record->copies) {
    // A size of 512 gives exponent 9. A size of 0 gives 255, but has_single_bit refuses it before
    // the exponent is used.
    uint8_t exp = uint8_t(std::bit_width(c.size) - 1);
    if (!std::has_single_bit(c.size) || !is_chunk(file, c.dest, exp) || !is_chunk(file, c.src, exp)) {
      return std::unexpected(data_err("head record copies a chunk outside the file"));
    }
  }
  for (const BackupPieceInfo& piece : out.bak_list) {
    for (uint64_t pos : piece.positions) {
      if (!is_chunk(file, pos, piece.size_exp)) return std::unexpected(data_err("backup piece outside the file"));
    }
  }
  // The records go where the table as it was saved keeps them: never past its saved size.
  uint64_t table_pos = current.table_pos;
  for (const auto& [index, entry] : record->changed) {
    // The index is widened before 1 is added, so the largest 32-bit index does not wrap to 0.
    // Index 4, for example, needs the first five records to lie within the saved table size.
    uint64_t end = (uint64_t(index) + 1) * kChunkRecordSize;
    if (end > out.head.saved_table_size || !in_file(file, table_pos, end)) {
      return std::unexpected(data_err("head record changes a chunk record outside the table"));
    }
  }

  std::vector<uint8_t> buf;
  // Copies run in list order, each through a buffer that holds the whole chunk before anything is
  // written. The changed records follow, so they win where both touch the same bytes.
  for (const HeadRecord::Copy& c : record->copies) {
    buf.resize(c.size);
    file.read(c.src, buf);
    file.write(c.dest, buf);
  }
  for (const auto& [index, entry] : record->changed) {
    uint8_t bytes[kChunkRecordSize];
    encode_chunk_record(entry, bytes);
    file.write(table_pos + uint64_t(index) * kChunkRecordSize, bytes);
  }
  return out;
}

}  // namespace kdb
