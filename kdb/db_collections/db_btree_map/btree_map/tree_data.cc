/*
 * Converts B-tree nodes to fixed-size chunks and back. A chunk holds a flag byte, a header in
 * compact maps, the entries back to back and, in trees higher than 1, a free-slot count at its
 * end. NodeLayout gives the byte width of each number; compact nodes store numbers as distances
 * from the node's least. For writing, a layout is computed from the entries and node_encode_into
 * follows it; for reading, NodeView::parse rebuilds and checks it before entries are decoded. Both
 * directions must keep the same field order and widths.
 */
#include "kdb/db_collections/db_btree_map/btree_map/tree_data.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "kdb/db_utils/fatal.h"
#include "klib/utils/array_utils/backward_varint.h"
#include "klib/utils/compact_int/compact_int.h"

namespace kdb {

namespace {

// Bits of a chunk's first byte: leaf or trunk, no free slot left, and bitmaps for extras present.
// parse refuses a chunk with any other bit set.
constexpr uint8_t kFlagLeaf = 0x01;
constexpr uint8_t kFlagFull = 0x02;
constexpr uint8_t kFlagExtra = 0x04;

// Eight bytes are a case of their own because shifting a 64-bit number by 64 is undefined. Size 2
// gives 0xFFFF.
uint64_t mask_of(uint32_t size) { return size >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * size)) - 1; }

// Bytes needed for `d` in a number of `size` bytes; 0 needs none.
uint32_t significant_bytes(uint64_t d, uint32_t size) {
  d &= mask_of(size);
  if (d == 0) return 0;
  // For 300 there are 55 leading zeros, so (64 - 55 + 7) / 8 gives 2 bytes.
  return (64 - std::countl_zero(d) + 7) / 8;
}

// The `width` least significant bytes of `v`, most significant first.
void put_be(uint8_t* out, uint64_t v, uint32_t width) {
  for (uint32_t i = width; i > 0; --i, v >>= 8) out[i - 1] = static_cast<uint8_t>(v);
}

// `put_be` with eight bytes writable at `out`: one unaligned store of its bytes followed by zeros.
void store_be_wide(uint8_t* out, uint64_t v, uint32_t width) {
  // Width 0 would shift by 64, which is undefined.
  if (width == 0) return;
  // Moves the number to the top bytes: 300 in width 2 becomes 01 2C and six zeros. Those zeros
  // overwrite what follows, so numbers must be written front to back.
  v <<= 64 - 8 * width;
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  std::memcpy(out, &v, 8);
}

// `put_be` of a number that ends before `end`: `store_be_wide` where eight bytes remain before `end`, byte by
// byte near it.
void store_be(uint8_t* out, uint64_t v, uint32_t width, const uint8_t* end) {
  if (end - out < 8) return put_be(out, v, width);
  store_be_wide(out, v, width);
}

uint64_t get_be(const uint8_t* in, uint32_t width) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < width; ++i) v = (v << 8) | in[i];
  return v;
}

// `get_be` with eight bytes readable at `in` (widths are at most 8): one unaligned load.
uint64_t load_be_wide(const uint8_t* in, uint32_t width) {
  // As in store_be_wide, width 0 must not reach the shift.
  if (width == 0) return 0;
  uint64_t v;
  std::memcpy(&v, in, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  // The shift drops the bytes of the fields that follow: 01 2C and six others in width 2 give 300.
  return v >> (64 - 8 * width);
}

// `get_be` of a number that ends before `end`: `load_be_wide` where eight bytes remain before `end`, byte by
// byte near it.
uint64_t load_be(const uint8_t* in, uint32_t width, const uint8_t* end) {
  if (end - in < 8) return get_be(in, width);
  return load_be_wide(in, width);
}

// Every node read takes its capacity: a division by a small number, done as a multiplication by its
// reciprocal, ceil(2^64 / d). For n < 2^40 and d < 2^24 the product's high half is exactly floor(n / d): the
// reciprocal's excess adds less than n / 2^64 < 2^-24 <= 1 / d to the quotient, too little to reach the next
// integer.
constexpr uint64_t kMaxReciprocal = 1024;
constexpr auto kReciprocals = [] {
  std::array<uint64_t, kMaxReciprocal> r{};
  // This is ceil(2^64 / d) without needing 2^64 itself. For d = 1 the result would not fit in 64
  // bits, so slots 0 and 1 stay 0 and divide handles those divisors itself.
  for (uint64_t d = 2; d < kMaxReciprocal; ++d) r[d] = ~uint64_t{0} / d + 1;
  return r;
}();

uint64_t divide(uint64_t n, uint64_t d) {
  // Outside the range the reciprocal is proven for, a plain division is used. entry_size() is at
  // least 1, so capacity_of passes no zero divisor.
  if (d < 2 || d >= kMaxReciprocal || n >= (uint64_t{1} << 40)) return n / d;
  return static_cast<uint64_t>((static_cast<unsigned __int128>(n) * kReciprocals[d]) >> 64);
}

// How many entries of `entry_size` bytes fit after a header of `header_size` bytes, with a bitmap byte per
// eight entries when they carry extras.
uint64_t capacity_of(uint64_t header_size, uint64_t entry_size, bool has_extra, uint64_t chunk_size) {
  // Also keeps the subtraction below from wrapping when the header alone fills the chunk.
  if (chunk_size <= header_size) return 0;
  const uint64_t room = chunk_size - header_size;
  // Counted in bits, an entry with a bitmap bit takes 8 * entry_size + 1. With 100 bytes of room
  // and 10-byte entries, 800 / 81 gives 9, which need 90 + 2 bytes; ten would need 102.
  return has_extra ? divide(room * 8, 8 * entry_size + 1) : divide(room, entry_size);
}

DBError corrupt_chunk(const char* what) { return DBError::owned(DBErrorKind::DBDataErr, what); }

TrunkOrLeaf with_payload(TrunkOrLeaf::Tag kind, uint64_t v) {
  return kind == TrunkOrLeaf::Tag::Trunk ? TrunkOrLeaf::trunk(v) : TrunkOrLeaf::leaf_of(v);
}

// The size in bytes of a value of the layout's node kind: child ids are 8 bytes, stored values the map's.
uint32_t value_full_size(const NodeLayout& l) { return l.leaf ? l.value_size : 8; }

}  // namespace

// The key size alone picks the parts: 18 bytes are 2 + 8 + 8, while 8 and 16 are one and two parts
// of 8. Other sizes stop at the check, and unused parts get size 0.
MapShape map_shape_of(const DBBtreeDataInfoWithMeta& info) {
  MapShape shape;
  shape.value_size = info.value_size;
  if (info.key_size == 18) {
    shape.parts = 3;
    shape.part_sizes = {2, 8, 8};
  } else {
    KDB_CHECK(info.key_size == 8 || info.key_size == 16, "btree map key size of no map kind");
    shape.parts = info.key_size / 8;
    shape.part_sizes = {8, shape.parts > 1 ? 8u : 0u, 0};
  }
  return shape;
}

// An empty layout, ready for add_entry: the minimums start at the greatest number and the maximum
// value at 0, so the first entry replaces them. A leaf whose values are not 8 bytes keeps 0 for
// both, as add_entry skips them. Compact widths grow from 0 in finish; the others are full from
// the start.
NodeLayout NodeLayout::make(bool compact, bool leaf, const MapShape& shape) {
  NodeLayout l;
  l.compact = compact;
  l.leaf = leaf;
  l.key_size = shape.key_size();
  l.value_size = shape.value_size;
  l.key_width_bytes = shape.parts;
  l.part_sizes = shape.part_sizes;
  l.extra_size = shape.value_size;
  auto kind = leaf ? TrunkOrLeaf::Tag::Leaf : TrunkOrLeaf::Tag::Trunk;
  bool has_number = !leaf || shape.value_size == 8;
  l.min_value = with_payload(kind, has_number ? ~uint64_t{0} : 0);
  l.max_value = with_payload(kind, 0);
  for (uint32_t p = 0; p < shape.parts; ++p) l.min_key[p] = shape.part_mask(p);
  l.value_width = ValueWidth{kind, 0};
  if (!compact) {
    l.key_widths = shape.part_sizes;
    l.value_width.width = value_full_size(l);
  }
  return l;
}

// Widths are worked out once at the end, because they depend on the final minimums and maximums.
DBResult<NodeLayout> NodeLayout::compute(std::span<const TreeEntry> entries, bool compact, bool leaf,
                                         const MapShape& shape) {
  NodeLayout l = make(compact, leaf, shape);
  for (const auto& e : entries) {
    if (auto r = l.add_entry(e); !r) return std::unexpected(r.error());
  }
  if (auto r = l.finish(); !r) return std::unexpected(r.error());
  return l;
}

DBResult<void> NodeLayout::add_entry(const TreeEntry& entry) {
  // Without compaction no ranges are tracked; the first entry with an extra switches on extras at
  // their full width.
  if (!compact) {
    if (entry.extra && !has_extra) {
      has_extra = true;
      extra_width = value_size;
    }
    return {};
  }
  for (uint32_t p = 0; p < key_width_bytes; ++p) {
    min_key[p] = std::min(min_key[p], entry.key[p]);
    max_key[p] = std::max(max_key[p], entry.key[p]);
  }
  if (entry.extra) {
    has_extra = true;
    // Extras carry a number only in maps with 8-byte values. Elsewhere their presence is all that
    // is recorded.
    if (value_size == 8) {
      min_extra = std::min(min_extra, *entry.extra);
      max_extra = std::max(max_extra, *entry.extra);
    }
  }
  // A node holds either child ids or stored values, not both. The key has been taken in by now, so
  // a layout that fails here is half widened.
  if (entry.value.tag() != min_value.tag() || entry.value.tag() != max_value.tag()) {
    return std::unexpected(tree_data_error(kWrongBranchText));
  }
  if (entry.value.is_trunk() || value_size == 8) {
    uint64_t v = entry.value.payload();
    min_value = with_payload(min_value.tag(), std::min(min_value.payload(), v));
    max_value = with_payload(max_value.tag(), std::max(max_value.payload(), v));
  }
  return {};
}

DBResult<void> NodeLayout::finish() {
  if (!compact) return {};
  for (uint32_t p = 0; p < key_width_bytes; ++p) {
    // A width covers the distance from least to greatest: 1000 to 1300 is 300, so 2 bytes. Taking
    // the larger of old and new means widths do not shrink as entries are added.
    key_widths[p] = std::max(key_widths[p], significant_bytes(max_key[p] - min_key[p], part_sizes[p]));
  }
  if (min_value.tag() != max_value.tag() || min_value.tag() != value_width.kind) {
    return std::unexpected(tree_data_error(kWrongBranchText));
  }
  if (min_value.is_trunk() || value_size == 8) {
    value_width.width = std::max(value_width.width, significant_bytes(max_value.payload() - min_value.payload(), 8));
  }
  if (has_extra && value_size == 8) {
    extra_width = std::max(extra_width, significant_bytes(max_extra - min_extra, 8));
  }
  return {};
}

// Running finish again is sound because the ranges and widths only grow.
DBResult<void> NodeLayout::widen(const TreeEntry& entry) {
  if (auto r = add_entry(entry); !r) return r;
  return finish();
}

uint32_t NodeLayout::entry_size() const {
  uint32_t s = extra_width + value_width.width;
  for (uint32_t p = 0; p < key_width_bytes; ++p) s += key_widths[p];
  // When every number equals its base an entry needs no bytes. Counting it as 1 keeps the capacity
  // finite and the divisor nonzero.
  return s == 0 ? 1 : s;
}

uint32_t NodeLayout::header_size() const {
  if (!compact) return 1;
  // In order: flags, least key, least extra, least value, one width byte per key part, one for the
  // extra, one for the value, then the greatest extra and value as distances. The last two make
  // the header grow with the widths.
  return 1 + key_size + (has_extra ? value_size : 0) + value_full_size(*this) + key_width_bytes + (has_extra ? 1 : 0) +
         1 + extra_width + value_width.width;
}

// For an 8-byte key and value, no extras and widths 2 and 2, the header is 21 bytes and an entry
// 4, so a 256-byte chunk holds 235 / 4 = 58.
uint64_t NodeLayout::capacity(uint32_t chunk_size) const {
  return capacity_of(header_size(), entry_size(), has_extra, chunk_size);
}

DBResult<std::pair<NodeLayout, uint64_t>> NodeLayout::fit_prefix(uint64_t counted,
                                                                 std::span<const TreeEntry> candidates,
                                                                 uint32_t chunk_size) const {
  if (!compact) {
    NodeLayout out = *this;
    for (const auto& c : candidates) out.has_extra = out.has_extra || c.extra.has_value();
    return std::pair{out, std::min<uint64_t>(candidates.size(), capacity(chunk_size))};
  }
  NodeLayout fitted = *this;
  // Takes candidates in order until the first that does not fit beside the `counted` entries this
  // layout already covers. One distant key can widen every entry, so the whole size is worked out
  // anew for each candidate.
  for (uint64_t k = 1; k <= candidates.size(); ++k) {
    // Tried on a copy, so a candidate that does not fit leaves no trace in the returned layout.
    NodeLayout trial = fitted;
    if (auto r = trial.widen(candidates[k - 1]); !r) return std::unexpected(r.error());
    uint64_t n = counted + k;
    // The bitmap rounds up to whole bytes: 9 entries with extras need 2.
    uint64_t need = trial.header_size() + (trial.has_extra ? (n + 7) / 8 : 0) + n * trial.entry_size();
    if (need > chunk_size) return std::pair{fitted, k - 1};
    fitted = trial;
  }
  return std::pair{fitted, uint64_t{candidates.size()}};
}

// Writes an extra and a value as the entries hold them, less their bases, and returns the bytes
// used. The header's greatest extra and value go through here.
size_t NodeLayout::encode_tail(std::optional<uint64_t> extra, const TrunkOrLeaf& value, uint8_t* out) const {
  uint64_t base_extra = compact ? min_extra : 0;
  uint64_t base_value = compact ? min_value.payload() : 0;
  if (extra && extra_width > 0) put_be(out, *extra - base_extra, extra_width);
  put_be(out + extra_width, value.payload() - base_value, value_width.width);
  return extra_width + value_width.width;
}

namespace {

// The entries in order from `out` on, each group of eight after its bitmap byte (zero beforehand), for a map
// kind of `kParts` key parts. A number is stored with one write of eight bytes where they fit before the
// chunk's end: the zeros after it fall on bytes written later (the next numbers, the next bitmap byte, the
// trailer) or left zero.
template <uint32_t kParts>
void encode_entries(const NodeLayout& layout, std::span<const TreeEntry> entries, uint8_t* out, const uint8_t* end) {
  // Zero bases let one loop serve nodes that are not compact.
  std::array<uint64_t, kMaxKeyParts> key_base{};
  if (layout.compact) key_base = layout.min_key;
  const uint64_t extra_base = layout.compact ? layout.min_extra : 0;
  const uint64_t value_base = layout.compact ? layout.min_value.payload() : 0;
  // An entry whose value starts eight bytes before the chunk's end writes every number with one store.
  const ptrdiff_t reach = static_cast<ptrdiff_t>(layout.entry_size() - layout.value_width.width + 8);
  uint8_t* bitmap = nullptr;
  for (size_t i = 0; i < entries.size(); ++i) {
    const TreeEntry& e = entries[i];
    // Entries 0, 8, 16 and so on open a group. Its byte is set only now, after the stores of the
    // previous group, whose trailing zeros may fall on it. The group's own stores lie behind it.
    if (layout.has_extra && i % 8 == 0) bitmap = out++;
    if (layout.has_extra && e.extra) *bitmap |= static_cast<uint8_t>(1u << (i % 8));
    const bool wide = end - out >= reach;
    auto put = [&](uint64_t v, uint32_t width) {
      if (wide) {
        store_be_wide(out, v, width);
      } else {
        store_be(out, v, width, end);
      }
    };
    for (uint32_t p = 0; p < kParts; ++p) {
      put(e.key[p] - key_base[p], layout.key_widths[p]);
      out += layout.key_widths[p];
    }
    if (e.extra) put(*e.extra - extra_base, layout.extra_width);
    // An entry without an extra still takes up the width, left zero, so all entries have the same
    // size.
    out += layout.extra_width;
    put(e.value.payload() - value_base, layout.value_width.width);
    out += layout.value_width.width;
  }
}

}  // namespace

std::vector<uint8_t> node_encode(const DBBtreeDataInfoWithMeta& info, const NodeLayout& layout,
                                 std::span<const TreeEntry> entries) {
  std::vector<uint8_t> chunk(info.chunk_size);
  node_encode_into(info, layout, entries, chunk);
  return chunk;
}

void node_encode_into(const DBBtreeDataInfoWithMeta& info, const NodeLayout& layout, std::span<const TreeEntry> entries,
                      std::span<uint8_t> chunk) {
  const uint32_t c = info.chunk_size;
  KDB_CHECK(chunk.size() == c, "btree node encoded into a buffer of another size than its chunk");
  const uint64_t cap = layout.capacity(c);
  KDB_CHECK(info.height == 1 || entries.size() <= cap, "btree node encoded with more entries than its chunk holds");
  // encode_entries sets bits in bitmap bytes it expects to be zero and skips the bytes of absent
  // extras, so a reused buffer has to be cleared first.
  std::fill(chunk.begin(), chunk.end(), uint8_t{0});
  chunk[0] = (layout.leaf ? kFlagLeaf : 0) | (layout.has_extra ? kFlagExtra : 0);
  uint8_t* at = chunk.data() + 1;
  const uint32_t vb = layout.value_size;
  if (layout.compact) {
    for (uint32_t p = 0; p < layout.key_width_bytes; ++p) {
      put_be(at, layout.min_key[p], layout.part_sizes[p]);
      at += layout.part_sizes[p];
    }
    if (layout.has_extra) {
      put_be(at, layout.min_extra, vb);
      at += vb;
    }
    put_be(at, layout.min_value.payload(), value_full_size(layout));
    at += value_full_size(layout);
    for (uint32_t p = 0; p < layout.key_width_bytes; ++p) *at++ = static_cast<uint8_t>(layout.key_widths[p]);
    if (layout.has_extra) *at++ = static_cast<uint8_t>(layout.extra_width);
    *at++ = static_cast<uint8_t>(layout.value_width.width);
    // The entries are placed by header_size(), not by `at`, so a field added here must be counted
    // there too.
    at += layout.encode_tail(layout.max_extra, layout.max_value, at);
  }
  // The part loop unrolled for the map kind, as the decode's: every save encodes each changed node.
  uint8_t* const out = chunk.data() + layout.header_size();
  const uint8_t* const end = chunk.data() + c;
  switch (layout.key_width_bytes) {
    case 1: encode_entries<1>(layout, entries, out, end); break;
    case 2: encode_entries<2>(layout, entries, out, end); break;
    default: encode_entries<kMaxKeyParts>(layout, entries, out, end); break;
  }
  // At height 1 the reader takes the count from info.len. Otherwise the free slots are stored: 40
  // entries of 58 leave 18, written backward from the chunk's end. A full node may have no byte to
  // spare, hence the flag. This must follow the entries, whose wide stores can zero the chunk's
  // last bytes.
  if (info.height != 1) {
    if (entries.size() == cap) {
      chunk[0] |= kFlagFull;
    } else {
      // Kept per thread so its memory is reused from node to node.
      thread_local std::vector<uint8_t> trailer;
      trailer.clear();
      klib::write_varint_backward(cap - entries.size(), trailer);
      std::copy(trailer.begin(), trailer.end(), chunk.end() - static_cast<ptrdiff_t>(trailer.size()));
    }
  }
}

// Prepares the empty trunk and leaf layouts once per map, so that parse copies one instead of
// building it for each chunk.
NodeFormat::NodeFormat(const DBBtreeDataInfoWithMeta& info) {
  const MapShape shape = map_shape_of(info);
  empty_ = {NodeLayout::make(info.compact, false, shape), NodeLayout::make(info.compact, true, shape)};
  for (uint32_t p = 0; p < shape.parts; ++p) part_masks[p] = shape.part_mask(p);
}

// Turns the stored free-slot count back into the number of entries: 18 free of 58 gives 40. The
// chunk must not be empty, which parse checks first.
DBResult<uint64_t> node_entry_count(uint64_t cap, uint64_t len, uint8_t height, std::span<const uint8_t> chunk) {
  if (height == 1) {
    if (len > cap) return std::unexpected(corrupt_chunk("btree root holds more entries than its chunk"));
    return len;
  }
  if (chunk[0] & kFlagFull) return cap;
  klib::BackwardVarintCursor cursor(chunk);
  auto free = klib::read_varint_backward(cursor);
  if (!free) return std::unexpected(DBError::compact_int(klib::CompactIntError::Kind::VarintIllegalData));
  // A larger count would wrap the subtraction below into a huge number of entries.
  if (free->value > cap) return std::unexpected(corrupt_chunk("btree node free-slot count exceeds its capacity"));
  return cap - free->value;
}

DBResult<NodeView> NodeView::parse(const DBBtreeDataInfoWithMeta& info, std::span<const uint8_t> chunk) {
  return parse(NodeFormat(info), info, chunk);
}

DBResult<NodeView> NodeView::parse(const NodeFormat& format, const DBBtreeDataInfoWithMeta& info,
                                   std::span<const uint8_t> chunk) {
  // Comes first, since the flag byte is read next.
  if (chunk.size() != info.chunk_size || chunk.empty()) {
    return std::unexpected(corrupt_chunk("btree node chunk of the wrong size"));
  }
  const uint8_t flags = chunk[0];
  if (flags & ~(kFlagLeaf | kFlagFull | kFlagExtra)) {
    return std::unexpected(corrupt_chunk("btree node chunk with unknown flags"));
  }
  NodeView view;
  // The chunk says leaf or trunk, but whether it is compact comes from the map's info.
  view.layout_ = format.empty(flags & kFlagLeaf);
  view.chunk_ = chunk;
  view.part_masks_ = format.part_masks;
  NodeLayout& l = view.layout_;
  const uint32_t parts = l.key_width_bytes;
  view.parts_ = parts;
  l.has_extra = flags & kFlagExtra;
  const uint32_t vb = l.value_size;
  const uint32_t vfull = value_full_size(l);
  const uint8_t* at = chunk.data() + 1;
  const uint8_t* end = chunk.data() + chunk.size();
  // Reads the next n bytes as one number, or gives nothing if the chunk ends before them. Zero
  // bytes read as 0.
  auto take = [&](uint32_t n) -> std::optional<uint64_t> {
    if (static_cast<size_t>(end - at) < n) return std::nullopt;
    uint64_t v = load_be(at, n, end);
    at += n;
    return v;
  };
  auto too_short = [] { return std::unexpected(corrupt_chunk("btree node header runs past its chunk")); };
  if (l.compact) {
    for (uint32_t p = 0; p < parts; ++p) {
      auto v = take(l.part_sizes[p]);
      if (!v) return too_short();
      l.min_key[p] = *v;
    }
    if (l.has_extra) {
      auto v = take(vb);
      if (!v) return too_short();
      l.min_extra = *v;
    }
    auto base = take(vfull);
    if (!base) return too_short();
    l.min_value = with_payload(l.min_value.tag(), *base);
    for (uint32_t p = 0; p < parts; ++p) {
      auto w = take(1);
      if (!w) return too_short();
      // A key part has at most 8 bytes, so this check also keeps load_be_wide's shift in range.
      if (*w > l.part_sizes[p]) return std::unexpected(corrupt_chunk("btree node key width exceeds the key part"));
      l.key_widths[p] = static_cast<uint32_t>(*w);
    }
    if (l.has_extra) {
      auto w = take(1);
      if (!w) return too_short();
      if (*w > vb) return std::unexpected(corrupt_chunk("btree node extra width exceeds the value size"));
      l.extra_width = static_cast<uint32_t>(*w);
    }
    auto vw = take(1);
    if (!vw) return too_short();
    if (*vw > vfull) return std::unexpected(corrupt_chunk("btree node value width exceeds the value size"));
    l.value_width.width = static_cast<uint32_t>(*vw);
    auto max_extra = take(l.extra_width);
    auto max_value = take(l.value_width.width);
    if (!max_extra || !max_value) return too_short();
    // The greatest extra and value are stored as distances, so the base is added back: base 1000
    // and distance 300 give 1300.
    if (l.has_extra && vb == 8) l.max_extra = *max_extra + l.min_extra;
    l.max_value = with_payload(l.max_value.tag(), *max_value + l.min_value.payload());
  } else if (l.has_extra) {
    l.extra_width = vb;
  }
  view.header_size_ = l.header_size();
  // Leaves at least one byte for entries.
  if (view.header_size_ >= chunk.size()) return std::unexpected(corrupt_chunk("btree node header fills its chunk"));
  view.entry_size_ = l.entry_size();
  // The count is held to the capacity of this very header, which is what keeps later entry reads
  // inside the chunk.
  auto count = node_entry_count(capacity_of(view.header_size_, view.entry_size_, l.has_extra, chunk.size()), info.len,
                                info.height, chunk);
  if (!count) return std::unexpected(count.error());
  view.count_ = *count;
  return view;
}

uint64_t NodeView::read_be(const uint8_t* in, uint32_t width) const {
  return load_be(in, width, chunk_.data() + chunk_.size());
}

// Decodes one entry without touching those before it; `i` must be below the count.
TreeEntry NodeView::entry(uint64_t i) const {
  const NodeLayout& l = layout_;
  // Skips one bitmap byte for each group begun. With a 30-byte header, 4-byte entries and extras,
  // entry 9 starts at 30 + 36 + 2 = 68; its group's bitmap is at 63, and its bit is bit 1.
  const uint8_t* in = chunk_.data() + header_size_ + i * entry_size_ + (l.has_extra ? i / 8 + 1 : 0);
  TreeEntry e;
  for (uint32_t p = 0; p < parts_; ++p) {
    const uint64_t base = l.compact ? l.min_key[p] : 0;
    // The mask keeps the sum within the part's size, so a 2-byte part wraps at 65536.
    e.key[p] = (read_be(in, l.key_widths[p]) + base) & part_masks_[p];
    in += l.key_widths[p];
  }
  if (l.has_extra && (chunk_[header_size_ + (i / 8) * (8 * entry_size_ + 1)] >> (i % 8)) & 1) {
    e.extra = l.value_size == 8 ? read_be(in, l.extra_width) + (l.compact ? l.min_extra : 0) : 0;
  }
  in += l.extra_width;
  e.value = with_payload(l.min_value.tag(), read_be(in, l.value_width.width) + (l.compact ? l.min_value.payload() : 0));
  return e;
}

// Finds the first entry not below `key`, or the count if all are below; the entries must be
// sorted. For 1001 among 1000, 1001, 1002: mid 1 is equal, so hi is 1; mid 0 is below, so lo is 1.
// Only the probed entries are decoded.
DBResult<uint64_t> NodeView::lower_bound(const TreeEntry& key) const {
  uint64_t lo = 0;
  uint64_t hi = count_;
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    auto c = TreeEntry::cmp_key(key, entry(mid), layout_.leaf);
    if (!c) return std::unexpected(std::move(c.error()));
    if (*c > 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

NodeLayout NodeView::decode_all(std::vector<TreeEntry>& out) const {
  // Room for one more: a node is mostly decoded for the entry an insert adds.
  out.clear();
  out.reserve(count_ + 1);
  // The part loop unrolled for the map kind: a decode is taken for nearly every node an insert reaches.
  switch (parts_) {
    case 1: decode_entries<1>(out); break;
    case 2: decode_entries<2>(out); break;
    default: decode_entries<kMaxKeyParts>(out); break;
  }
  NodeLayout l = layout_;
  if (l.compact && !out.empty()) l.max_key = out.back().key;
  return l;
}

template <uint32_t kParts>
void NodeView::decode_entries(std::vector<TreeEntry>& out) const {
  // Mirrors encode_entries field by field; a change to one needs the same change in the other.
  const NodeLayout& layout = layout_;
  // The entries lie back to back, each group of eight after its bitmap byte: read in one pass.
  std::array<uint64_t, kMaxKeyParts> key_base{};
  if (layout.compact) key_base = layout.min_key;
  const uint64_t extra_base = layout.compact ? layout.min_extra : 0;
  const uint64_t value_base = layout.compact ? layout.min_value.payload() : 0;
  const bool extra_numbers = layout.value_size == 8;
  const TrunkOrLeaf::Tag kind = layout.min_value.tag();
  const uint8_t* in = chunk_.data() + header_size_;
  const uint8_t* end = chunk_.data() + chunk_.size();
  // An entry whose value starts eight bytes before the chunk's end reads every number with one load.
  const ptrdiff_t reach = static_cast<ptrdiff_t>(entry_size_ - layout.value_width.width + 8);
  uint8_t bitmap = 0;
  for (uint64_t i = 0; i < count_; ++i) {
    if (layout.has_extra && i % 8 == 0) bitmap = *in++;
    const bool wide = end - in >= reach;
    auto read = [&](uint32_t width) {
      const uint64_t v = wide ? load_be_wide(in, width) : load_be(in, width, end);
      in += width;
      return v;
    };
    TreeEntry& e = out.emplace_back();
    for (uint32_t p = 0; p < kParts; ++p) e.key[p] = (read(layout.key_widths[p]) + key_base[p]) & part_masks_[p];
    // Read even when the entry has no extra, because that moves `in` past the unused bytes; the
    // bitmap bit then decides whether it counts.
    const uint64_t extra = read(layout.extra_width);
    if ((bitmap >> (i % 8)) & 1) e.extra = extra_numbers ? extra + extra_base : 0;
    e.value = with_payload(kind, read(layout.value_width.width) + value_base);
  }
}

// The entries are copies, so the result does not depend on the chunk's memory.
DBResult<DecodedNode> node_decode(const DBBtreeDataInfoWithMeta& info, std::span<const uint8_t> chunk) {
  auto view = NodeView::parse(info, chunk);
  if (!view) return std::unexpected(std::move(view.error()));
  DecodedNode out;
  out.layout = view->decode_all(out.entries);
  return out;
}

// Returns true when the entries do not fit in one chunk even with a fresh layout. A present layout
// is kept while it has room. Once it is too small it is computed anew, which can win space back,
// since widened layouts do not shrink when entries go.
DBResult<bool> EditorNode::update_layout(const DBBtreeDataInfoWithMeta& info) {
  uint64_t capacity = layout ? layout->capacity(info.chunk_size) : 0;
  if (!layout || capacity < entries.size()) {
    auto fresh = NodeLayout::compute(entries, info.compact, is_leaf, map_shape_of(info));
    if (!fresh) return std::unexpected(fresh.error());
    layout = *fresh;
    capacity = layout->capacity(info.chunk_size);
  }
  return capacity < entries.size();
}

// Gives a node without a layout one that fits, or fails and leaves it unset. A layout already
// present is not measured here; save_nodes_inner does that before encoding.
DBResult<void> EditorNode::layout_checked(const DBBtreeDataInfoWithMeta& info) {
  if (layout) return {};
  auto fresh = NodeLayout::compute(entries, info.compact, is_leaf, map_shape_of(info));
  if (!fresh) return std::unexpected(fresh.error());
  if (fresh->capacity(info.chunk_size) < entries.size()) {
    return std::unexpected(DBError(DBErrorKind::InvalidParam, "btree map chunk size exceed"));
  }
  layout = *fresh;
  return {};
}

std::optional<TreeEntry> EditorNode::child_upper_bound() const {
  // The child at `position` ends where the next child begins; the last child takes over this
  // node's own bound. With children at 1000, 2000 and 3000, position 0 gives 2000 and position 2
  // gives upper_bound, which may be empty. `position` must be on an entry.
  if (position + 1 != entries.size()) return entries[position + 1].as_search_key();
  return upper_bound;
}

}  // namespace kdb
