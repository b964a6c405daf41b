/*
 * Writes and reads a compression setting as a two-field map.
 */
#include "klib/compression/compress_method.h"

#include "klib/serialize/value_codec/value_codec.h"

namespace klib {

void write_value(ValueWriter& w, const CompressConfig& c) {
  // The count must equal the number of fields written below.
  w.map(2);
  w.field("ty", static_cast<uint8_t>(c.ty));
  w.field("level", c.level);
}

ValueStatus read_value(ValueReader& r, CompressConfig& c) {
  // The position here is the `field` number passed to the callback: 0 for ty, 1 for level.
  static constexpr FieldSpec kFields[] = {{"ty", kRequired}, {"level", kRequired}};
  return read_fields(r, kFields, [&](size_t field, ValueReader& r) -> ValueStatus {
    if (field == 1) return r.read(c.level);
    uint8_t code = 0;
    if (auto s = r.read(code); !s) return s;
    // Checked before the cast, so that `c.ty` is never set to an unknown code.
    if (code > CSEnum<CompressMethod>::kMax)
      return std::unexpected(ValueError::invalid_value(code, {0, 1, 2, 3, 4, 5}));
    c.ty = static_cast<CompressMethod>(code);
    return {};
  });
}

}  // namespace klib
