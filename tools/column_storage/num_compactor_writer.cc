/*
 * Packs 32-bit numbers into batches, each storing its smallest value and the distances from it in
 * as few bits as the widest one needs. encode_no_order_u32 works greedily from the front: plan
 * prices each candidate size, write emits the cheapest, and the rest is handled the same way.
 * encode_sorted_u32 reduces a list to its differences and uses the same path.
 */
#include "tools/column_storage/num_compactor_writer.h"

#include <algorithm>
#include <bit>

#include "klib/utils/compact_int/compact_int.h"

namespace tools {
namespace {

// Stands in the six-bit width field; packed batches use widths 0 to 31.
constexpr uint8_t kRawBatch = 63;
// Must ascend, because the search stops at the first size that covers the remaining values.
constexpr uint32_t kNominalSizes[] = {8, 16, 24, 32, 64, 128, 256};

struct Batch {
  uint32_t nominal;
  // The real number of values, below nominal only when the list runs out.
  size_t n;
  uint32_t base;
  uint8_t width;  // kRawBatch for a raw batch
  size_t bytes;
};

// Computes the cost without writing. `values` must not be empty, as the minimum is dereferenced.
Batch plan(std::span<const uint32_t> values, uint32_t nominal) {
  Batch b{nominal, std::min<size_t>(nominal, values.size()), 0, 0, 0};
  auto [lo, hi] = std::minmax_element(values.begin(), values.begin() + static_cast<ptrdiff_t>(b.n));
  b.base = *lo;
  // Equal values give width 0 and take no packed bytes at all.
  b.width = static_cast<uint8_t>(std::bit_width(*hi - *lo));
  size_t head = 1 + (nominal >= 32 ? klib::varint_len(nominal / 8 - 4) : 0);
  if (b.width >= 32) {
    b.width = kRawBatch;
    b.bytes = head + 4 * b.n;
  } else {
    b.bytes = head + klib::varint_len(b.base) + (b.n * b.width + 7) / 8;
  }
  return b;
}

void write(const Batch& b, std::span<const uint32_t> values, std::vector<uint8_t>& out) {
  // Sizes 8, 16 and 24 become codes 0, 1 and 2. Larger ones use 3 plus an extra number: 64 is
  // stored as 4.
  uint8_t code = b.nominal >= 32 ? 3 : static_cast<uint8_t>(b.nominal / 8 - 1);
  out.push_back(static_cast<uint8_t>(b.width << 2 | code));
  if (code == 3) klib::write_varint(b.nominal / 8 - 4, out);
  if (b.width == kRawBatch) {
    for (size_t i = 0; i < b.n; ++i) {
      for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(values[i] >> (8 * k)));
    }
    return;
  }
  klib::write_varint(b.base, out);
  // At most 7 leftover bits meet 31 new ones, so 64 bits cannot overflow.
  uint64_t buffer = 0;
  unsigned bits = 0;
  for (size_t i = 0; i < b.n; ++i) {
    buffer |= static_cast<uint64_t>(values[i] - b.base) << bits;
    bits += b.width;
    for (; bits >= 8; bits -= 8, buffer >>= 8) out.push_back(static_cast<uint8_t>(buffer));
  }
  if (bits > 0) out.push_back(static_cast<uint8_t>(buffer));
}

}  // namespace

void encode_no_order_u32(std::span<const uint32_t> values, std::vector<uint8_t>& out) {
  while (!values.empty()) {
    // The batch size with the fewest bytes per value; sizes beyond what is left add nothing.
    Batch best = plan(values, kNominalSizes[0]);
    for (uint32_t nominal : kNominalSizes) {
      Batch b = plan(values, nominal);
      // Compares bytes per value by cross-multiplying, without division. A tie keeps the smaller
      // batch.
      if (b.bytes * best.n < best.bytes * b.n) best = b;
      if (nominal >= values.size()) break;
    }
    write(best, values, out);
    values = values.subspan(best.n);
  }
}

void encode_sorted_u32(std::span<const uint32_t> values, std::vector<uint8_t>& out) {
  klib::write_varint(values[0], out);
  std::vector<uint32_t> diffs;
  diffs.reserve(values.size());
  for (size_t i = 1; i < values.size(); ++i) diffs.push_back(values[i] - values[i - 1]);
  encode_no_order_u32(diffs, out);
}

}  // namespace tools
