// The first byte picks a compression code; the rest is decoded as a blob of that code, also over a buffer
// of other bytes, which must give the same answer. Short inputs are also compressed under every code and
// must decode back to themselves.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "klib/compression/compression.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto method = static_cast<klib::CompressMethod>(data[0] % 6);
  std::span<const uint8_t> rest(data + 1, size - 1);
  std::vector<uint8_t> out;
  auto r = klib::decompress(method, rest, out);
  std::vector<uint8_t> over(4096, 0xA5);
  auto r_over = klib::decompress_over(method, rest, over);
  if (r.has_value() != r_over.has_value() || (r && over != out) || (!r && !over.empty())) std::abort();

  if (rest.size() <= 4096) {
    std::vector<uint8_t> blob, back;
    if (!klib::compress(method, data[0] / 6, rest, blob)) std::abort();
    if (!klib::decompress(method, blob, back) || back != std::vector<uint8_t>(rest.begin(), rest.end())) {
      std::abort();
    }
  }
  return 0;
}
