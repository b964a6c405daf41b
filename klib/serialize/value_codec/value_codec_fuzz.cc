// Feeds arbitrary bytes to the value decoder: as a document of any shape (skipped value by value), and as
// documents of a few record and list types. Whatever decodes must encode and decode to the same value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "klib/serialize/value_codec/value_codec.h"
#include "klib/storage/column/types.h"

namespace {

template <class T>
void decode_and_round_trip(std::span<const uint8_t> bytes) {
  auto value = klib::decode_value_document<T>(bytes);
  if (!value) return;
  auto again = klib::decode_value_document<T>(klib::encode_value_document(*value));
  if (!again || !(*again == *value)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  if (auto body = klib::value_document_body(bytes)) {
    klib::ValueReader r(*body);
    (void)r.skip();
  }
  decode_and_round_trip<klib::ColumnIndexMeta>(bytes);
  decode_and_round_trip<std::vector<std::string>>(bytes);
  decode_and_round_trip<std::vector<uint8_t>>(bytes);
  decode_and_round_trip<std::vector<std::vector<uint64_t>>>(bytes);
  decode_and_round_trip<std::vector<int32_t>>(bytes);
  // Floats compare by value: NaN never equals itself, so only the decode is exercised.
  (void)klib::decode_value_document<std::vector<std::optional<float>>>(bytes);
  return 0;
}
