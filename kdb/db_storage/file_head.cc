/*
 * Converts the head of a database file between bytes and structs, and decides whether a file can
 * be loaded. The head starts with DBHeadInfo, continues with two SafeMetaPart copies around a
 * selector byte, and ends with the HeadMeta bytes at 101 to 104. Writers and load_file_head use
 * the same fixed offsets, so a layout change has to be made on both sides. SafeMetaDup::write
 * replaces one copy at a time and flushes before it flips the selector.
 */
#include "kdb/db_storage/file_head.h"

#include <fmt/format.h>

#include "kdb/db_utils/le.h"
#include "klib/serialize/const_size_serialize.h"

namespace kdb {

namespace {

// These names are printed in the error for a file that ends too early, so editing them changes the
// message.
constexpr std::string_view kHeadInfoType = "kdb::db_storage::file_head::DBHeadInfo";
constexpr std::string_view kHeadMetaType = "kdb::db_storage::file_head::HeadMeta";

// Goes through DBError::err and not DBError::io, so callers see a flush failure as a wrapped
// general error.
DBError flush_error(std::error_code ec) { return DBError::err(GeneralError(ec)); }

std::unexpected<DBError> data_end(std::string_view type) {
  return std::unexpected(DBError::cs_serialize(klib::CSSerializeErr::unexpected_data_end(std::string(type))));
}

// Decodes one stored byte as `T`: an enumeration in range, or a bool.
template <class T>
std::expected<T, DBError> decode_byte(uint8_t byte) {
  auto v = klib::CSSerialize<T>::read(&byte);
  if (!v) return std::unexpected(DBError::cs_serialize(std::move(v.error())));
  return *v;
}

}  // namespace

// store_le takes its width from the field's type, so changing a type shifts what the offsets must
// be: four bytes for magic, two for each reserved word, four for root_chunk, then two single
// bytes.
void DBHeadInfo::serialize(std::span<uint8_t, kSize> out) const {
  store_le(&out[0], magic);
  store_le(&out[4], reserved[0]);
  store_le(&out[6], reserved[1]);
  store_le(&out[8], reserved[2]);
  store_le(&out[10], root_chunk);
  out[14] = storage_type;
  out[15] = safe_meta_type;
}

void HeadMeta::serialize(std::span<uint8_t, kSize> out) const {
  out[0] = box_index_ty;
  out[1] = chunk_seperate_ind;
  out[2] = chunk_ind_levels;
  out[3] = chunk_min_ind;
}

// The index type is printed as a fixed "List" because load_file_head gets here only after decoding
// has limited that byte to 0, the List value.
std::string HeadMeta::diagnostic() const {
  return fmt::format(
      "HeadMeta {{ box_index_ty: List, chunk_seperate_ind: {}, chunk_ind_levels: {}, chunk_min_ind: {} }}",
      chunk_seperate_ind, chunk_ind_levels, chunk_min_ind);
}

// Fields are packed without padding, so many are unaligned: the eight-byte length starts at offset
// 1, and the last field fills bytes 34 to 41.
void safe_meta_part_serialize(const SafeMetaPart& part, std::span<uint8_t, SafeMetaPart::kSize> out) {
  out[0] = part.cache_write.bak_idx;
  store_le(&out[1], part.cache_write.len);
  out[9] = part.bak.bak_idx;
  store_le(&out[10], part.bak.len);
  store_le(&out[14], part.head.table_pos);
  store_le(&out[18], part.head.saved_table_size);
  store_le(&out[22], part.head.table_end);
  store_le(&out[26], part.head.area_len);
  store_le(&out[34], part.head.head_record_pos);
}

SafeMetaPart safe_meta_part_deserialize(std::span<const uint8_t, SafeMetaPart::kSize> in) {
  SafeMetaPart part;
  // The brace lists fill members in declaration order, so reordering the struct's members would
  // silently swap values read from the file.
  part.cache_write = {in[0], load_le<uint64_t>(&in[1])};
  part.bak = {in[9], load_le<uint32_t>(&in[10])};
  part.head = {load_le<uint32_t>(&in[14]), load_le<uint32_t>(&in[18]), load_le<uint32_t>(&in[22]),
               load_le<uint64_t>(&in[26]), load_le<uint64_t>(&in[34])};
  return part;
}

void SafeMetaDup::serialize(std::span<uint8_t, kSize> out) const {
  safe_meta_part_serialize(copies[0], out.subspan<0, SafeMetaPart::kSize>());
  out[SafeMetaPart::kSize] = selector;
  safe_meta_part_serialize(copies[1], out.subspan<SafeMetaPart::kSize + 1, SafeMetaPart::kSize>());
}

void SafeMetaDup::write_bytes(FileStorage& file, uint64_t offset) const {
  std::array<uint8_t, kSize> bytes;
  serialize(bytes);
  file.write(offset, bytes);
}

// The selector names the slot to overwrite next; the last completed value is in the other one.
// With selector 0 the value goes into copy 0 and is flushed, then selector 1 is written and
// flushed, and the next call uses copy 1.
DBResult<void> SafeMetaDup::write(FileStorage& file, uint64_t offset, const SafeMetaPart& value) {
  copies[selector] = value;
  write_bytes(file, offset);
  // The new copy must be flushed before the selector changes, or the file could point past a copy
  // that never arrived. On failure the selector is unchanged, so a retry fills the same slot.
  if (std::error_code ec = file.flush()) return std::unexpected(flush_error(ec));
  selector = 1 - selector;
  write_bytes(file, offset);
  if (std::error_code ec = file.flush()) return std::unexpected(flush_error(ec));
  return {};
}

DBResult<LoadedHead> load_file_head(std::span<const uint8_t> file, DBOptions options, std::filesystem::path path) {
  if (file.empty()) {
    return std::unexpected(
        DBError::owned(DBErrorKind::ErrMsg, "Cannot load db on total empty (not inited) data source"));
  }
  // Only the magic is needed at this point, so a 20-byte file of another format is reported as
  // UnmatchedMagicNum and not as a short read.
  if (file.size() < 4) return data_end("u32");
  if (load_le<uint32_t>(file.data()) != kDBMagic) return std::unexpected(DBError(DBErrorKind::UnmatchedMagicNum));
  if (file.size() < kHeadMetaPos) return data_end(kHeadInfoType);

  LoadedHead loaded{};
  DBHeadInfo& head = loaded.head;
  head.magic = kDBMagic;
  head.reserved = {load_le<uint16_t>(&file[4]), load_le<uint16_t>(&file[6]), load_le<uint16_t>(&file[8])};
  head.root_chunk = load_le<uint32_t>(&file[10]);
  // Only the range is checked here: storage type 2 fails as a serialization error, while 1 decodes
  // and is refused further down as InvalidDBType.
  if (auto t = decode_byte<DBStorageType>(file[14]); !t) return std::unexpected(t.error());
  head.storage_type = file[14];
  if (auto t = decode_byte<SafeMetaType>(file[15]); !t) return std::unexpected(t.error());
  head.safe_meta_type = file[15];
  auto meta = file.subspan(kSafeMetaPos, SafeMetaDup::kSize);
  loaded.safe_meta.copies[0] = safe_meta_part_deserialize(meta.subspan<0, SafeMetaPart::kSize>());
  // The selector indexes the two copies and is flipped as 1 - selector, so it has to be 0 or 1.
  auto selector = decode_byte<bool>(meta[SafeMetaPart::kSize]);
  if (!selector) return std::unexpected(selector.error());
  loaded.safe_meta.selector = *selector;
  loaded.safe_meta.copies[1] = safe_meta_part_deserialize(meta.subspan<SafeMetaPart::kSize + 1, SafeMetaPart::kSize>());

  // These checks follow the decoding of the whole block, so a bad selector byte is reported ahead
  // of an unsupported type.
  if (head.storage_type != 0) return std::unexpected(DBError(DBErrorKind::InvalidDBType, "Unmatched storage type"));
  if (head.safe_meta_type != 1) return std::unexpected(DBError(DBErrorKind::InvalidDBType, "Unmatched safe type"));

  auto config = DBConfig::from_options(options, std::move(path));
  if (!config) return std::unexpected(config.error());
  loaded.config = std::move(*config);

  // The earlier length check ends at kHeadMetaPos, so the four bytes indexed below need their own.
  // It comes after the options check, so bad options are reported first.
  if (file.size() < kFileHeadLen) return data_end(kHeadMetaType);
  HeadMeta& hm = loaded.head_meta;
  hm = {file[101], file[102], file[103], file[104]};
  if (auto t = decode_byte<BoxIndexType>(hm.box_index_ty); !t) return std::unexpected(t.error());
  // Only a HeadMeta equal to the default one is accepted; the error carries the values found in
  // the file.
  if (hm != HeadMeta{}) return std::unexpected(DBError::owned(DBErrorKind::UnmatchedMeta, hm.diagnostic()));
  return loaded;
}

}  // namespace kdb
