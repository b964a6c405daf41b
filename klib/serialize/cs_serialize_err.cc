/*
 * Turns serialisation errors into readable text, choosing the wording by `kind` and filling in
 * only the fields that kind uses.
 */
#include "klib/serialize/cs_serialize_err.h"

#include <fmt/format.h>

namespace klib {

CSSerializeErr CSSerializeErr::no_discriminant(std::string_view enum_name, uint64_t value) {
  return enum_value(fmt::format("No discriminant in enum `{}` matches the value `{}`", enum_name, value));
}

std::string CSSerializeErr::message() const {
  switch (kind) {
    case Kind::UnexpectedBufEnd: return fmt::format("Unexpected end when serialize {} to buffer.", text);
    case Kind::UnexpectedDataEnd: return fmt::format("Unexpected end when deserialize {} from data.", text);
    case Kind::UnexpectedByte:
      return fmt::format("Unexpected byte data when deserialize {} from data: {}.", text, byte);
    case Kind::EnumValueErr: return "Enum conversion err: " + text;
    // Dereferences `inner`, so an error of this kind must carry its cause, as `compact_int()`
    // ensures.
    case Kind::CompactIntError: return "CompactIntError: " + inner->message();
    case Kind::Msg: return fmt::format("ConstSizeSerialize error: {}.", text);
  }
  // Reached only if `kind` holds no listed value, since each case returns.
  return {};
}

}  // namespace klib
