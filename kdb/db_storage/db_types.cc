/*
 * Names the box data types, decodes stored numbers into enumerations and builds schema paths.
 * Decoders check a number before it becomes an enumerator and return a CSSerializeErr otherwise.
 * Path items own their names, while the Segment values passed in and out only borrow them.
 */
#include "kdb/db_storage/db_types.h"

namespace kdb {

std::string_view data_type_name(DBBoxDataType data_type) {
  switch (data_type) {
    case DBBoxDataType::None: return "None";
    case DBBoxDataType::SchemaNone: return "SchemaNone";
    case DBBoxDataType::SpBox: return "SpBox";
    case DBBoxDataType::Binary: return "Binary";
    case DBBoxDataType::ClusterList: return "ClusterList";
    case DBBoxDataType::BytesList: return "BytesList";
    case DBBoxDataType::FixedBytesList: return "FixedBytesList";
    case DBBoxDataType::HashMap: return "HashMap";
    case DBBoxDataType::VarintStack: return "VarintStack";
    case DBBoxDataType::LooseList: return "LooseList";
    case DBBoxDataType::FlexLooseList: return "FlexLooseList";
    case DBBoxDataType::DirectAccessNone: return "DirectAccessNone";
    case DBBoxDataType::DirectAccess: return "DirectAccess";
    case DBBoxDataType::BTreeBidiMap: return "BTreeBidiMap";
  }
  // Reached only by a value cast from a number that names no enumerator.
  return "?";
}

std::expected<DBBoxDataType, klib::CSSerializeErr> decode_data_type(uint16_t word) {
  // Word 11 fails both range tests: it exceeds 10, and 11 - 0x8000 wraps to 32779, which exceeds
  // 2.
  if (!is_data_type(word)) return std::unexpected(klib::CSSerializeErr::no_discriminant("DBBoxDataType", word));
  return DBBoxDataType(word);
}

std::expected<SafeMetaType, klib::CSSerializeErr> decode_safe_meta_type(uint8_t byte) {
  return klib::CSSerialize<SafeMetaType>::read(&byte);
}

std::expected<ByteListType, klib::CSSerializeErr> decode_byte_list_type(uint8_t byte) {
  return klib::CSSerialize<ByteListType>::read(&byte);
}

DBPathItem DBPathItem::from_str(Segment segment) {
  DBPathItem item;
  if (auto* name = std::get_if<std::string_view>(&segment)) {
    // Copies the text, so the caller's buffer may go away afterwards.
    item.value_ = std::string(*name);
  } else {
    item.value_ = std::get<uint32_t>(segment);
  }
  return item;
}

// A returned name points into this item and must not outlive it.
DBPathItem::Segment DBPathItem::segment() const {
  if (is_name()) return std::string_view(name());
  return id();
}

DBPath DBPath::from_items(const std::vector<DBPathItem>& items) {
  DBPath path;
  path.items_.reserve(items.size());
  for (const auto& item : items) path.items_.push_back(DBPathItem::from_str(item.segment()));
  return path;
}

// Callable only on an rvalue: a named path needs std::move and gives up its items to the result.
DBPath DBPath::push_seg(DBPathItem::Segment segment) && {
  items_.push_back(DBPathItem::from_str(segment));
  return std::move(*this);
}

}  // namespace kdb
