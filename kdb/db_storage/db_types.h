#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "klib/serialize/const_size_serialize.h"

namespace kdb {

// The kind of a box, stored as a u16 in its info record. Bit 15 marks the direct-access family, whose bytes
// bypass the write cache.
enum class DBBoxDataType : uint16_t {
  None = 0,
  SchemaNone = 1,
  SpBox = 2,
  Binary = 3,
  ClusterList = 4,
  BytesList = 5,
  FixedBytesList = 6,
  HashMap = 7,
  VarintStack = 8,
  LooseList = 9,
  FlexLooseList = 10,
  DirectAccessNone = 0x8000,
  DirectAccess = 0x8001,
  BTreeBidiMap = 0x8002,
};

inline constexpr uint16_t kDirectAccessBit = 0x8000;

constexpr bool is_direct_access(uint16_t data_type) { return (data_type & kDirectAccessBit) != 0; }
constexpr bool is_direct_access(DBBoxDataType data_type) { return is_direct_access(uint16_t(data_type)); }

// The variant name, as errors print it.
std::string_view data_type_name(DBBoxDataType data_type);

// A stored word is a data type when it is at most 10 or lies in 0x8000..0x8002.
constexpr bool is_data_type(uint16_t word) { return word <= 10 || uint16_t(word - 0x8000) <= 2; }

// Decodes a stored data-type word; a word that names no data type fails with the enumeration error.
std::expected<DBBoxDataType, klib::CSSerializeErr> decode_data_type(uint16_t word);

// One-byte enumerations stored in the file; they are handled by number.
enum class DBStorageType : uint8_t {};
enum class SafeMetaType : uint8_t {};
enum class ByteListType : uint8_t {};
enum class DBSchemaType : uint8_t {};
enum class BoxIndexType : uint8_t { List = 0 };

std::expected<SafeMetaType, klib::CSSerializeErr> decode_safe_meta_type(uint8_t byte);
std::expected<ByteListType, klib::CSSerializeErr> decode_byte_list_type(uint8_t byte);

// One segment of a schema path: a name or a numeric id.
class DBPathItem {
 public:
  // What a caller passes: a borrowed name or an id.
  using Segment = std::variant<std::string_view, uint32_t>;

  static DBPathItem from_str(Segment segment);

  bool is_name() const { return std::holds_alternative<std::string>(value_); }
  const std::string& name() const { return std::get<std::string>(value_); }
  uint32_t id() const { return std::get<uint32_t>(value_); }
  Segment segment() const;

  bool operator==(const DBPathItem&) const = default;

 private:
  std::variant<std::string, uint32_t> value_;
};

// A path of schema items, first segment first; the empty path is a valid value.
class DBPath {
 public:
  DBPath() = default;

  static DBPath from_items(const std::vector<DBPathItem>& items);
  DBPath push_seg(DBPathItem::Segment segment) &&;

  const std::vector<DBPathItem>& items() const { return items_; }
  bool empty() const { return items_.empty(); }

  bool operator==(const DBPath&) const = default;

 private:
  std::vector<DBPathItem> items_;
};

}  // namespace kdb

// The one-byte stored enumerations: a byte above the largest valid value names no variant.
#define KDB_STORED_ENUM(Type, max)                   \
  template <>                                        \
  struct klib::CSEnum<kdb::Type> {                   \
    static constexpr std::string_view kName = #Type; \
    static constexpr uint8_t kMax = max;             \
  };
KDB_STORED_ENUM(DBStorageType, 1)
KDB_STORED_ENUM(SafeMetaType, 2)
KDB_STORED_ENUM(ByteListType, 1)
KDB_STORED_ENUM(DBSchemaType, 0)
KDB_STORED_ENUM(BoxIndexType, 0)
#undef KDB_STORED_ENUM

// The stored u16 of a data type.
template <>
struct klib::CSSerialize<kdb::DBBoxDataType> {
  static constexpr size_t kSize = 2;
  static std::string type_name() { return "DBBoxDataType"; }
  static std::expected<void, CSSerializeErr> write(kdb::DBBoxDataType value, uint8_t* out) {
    return CSSerialize<uint16_t>::write(uint16_t(value), out);
  }
  static std::expected<kdb::DBBoxDataType, CSSerializeErr> read(const uint8_t* in) {
    return kdb::decode_data_type(*CSSerialize<uint16_t>::read(in));
  }
};

// A name is written as its text, honouring width and alignment; an id in decimal.
template <>
struct fmt::formatter<kdb::DBPathItem> : fmt::formatter<std::string_view> {
  auto format(const kdb::DBPathItem& item, format_context& ctx) const {
    if (item.is_name()) return fmt::formatter<std::string_view>::format(item.name(), ctx);
    return fmt::format_to(ctx.out(), "{}", item.id());
  }
};

// "DBPath(a >> 7 >> b c)"; the empty path reads "DBPath()".
template <>
struct fmt::formatter<kdb::DBPath> : fmt::formatter<std::string_view> {
  auto format(const kdb::DBPath& path, format_context& ctx) const {
    auto out = fmt::format_to(ctx.out(), "DBPath(");
    const auto& items = path.items();
    for (size_t i = 0; i < items.size(); ++i) {
      out = fmt::format_to(out, "{}", items[i]);
      if (i + 1 < items.size()) out = fmt::format_to(out, " >> ");
    }
    return fmt::format_to(out, ")");
  }
};

template <>
struct fmt::formatter<kdb::DBBoxDataType> : fmt::formatter<std::string_view> {
  auto format(kdb::DBBoxDataType data_type, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(kdb::data_type_name(data_type), ctx);
  }
};
