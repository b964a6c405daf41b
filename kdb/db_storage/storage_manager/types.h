#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "kdb/db_utils/le.h"

namespace kdb {

inline constexpr uint64_t kFreeFlag = uint64_t(1) << 63;
inline constexpr uint32_t kNoChunk = std::numeric_limits<uint32_t>::max();
inline constexpr uint64_t kNoPos = std::numeric_limits<uint64_t>::max();
// Bytes of one chunk record in the file's chunk table.
inline constexpr uint32_t kChunkRecordSize = 13;
// Chunks are 64 bytes times a power of eight: exponents 6, 9, 12, 15, 18 and 21.
inline constexpr uint8_t kMinChunkExp = 6;
inline constexpr uint8_t kMaxChunkExp = 21;
inline constexpr int kChunkClasses = 6;
// The free set that holds entries without a chunk.
inline constexpr int kEmptySet = 6;

constexpr uint64_t ceil_div(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }

constexpr uint8_t class_exp_of(int k) { return uint8_t(kMinChunkExp + 3 * k); }
constexpr int class_of_exp(uint8_t exp) { return (exp - kMinChunkExp) / 3; }
constexpr bool is_chunk_exp(uint8_t exp) { return exp >= kMinChunkExp && exp <= kMaxChunkExp && exp % 3 == 0; }

// The exponent of the largest class whose chunk size does not exceed `len` (64 bytes below that, 2 MiB at
// most); 0 for a length of 0.
constexpr uint8_t size_class_exp(uint64_t len) {
  if (len == 0) return 0;
  int m = std::min(int(std::bit_width(len)) - 1, int(kMaxChunkExp));
  return class_exp_of(std::max(m - kMinChunkExp, 0) / 3);
}

// One entry of the chunk table; its index is the chunk index.
struct ChunkEntry {
  uint64_t pos = kFreeFlag;  // bits 0-62 the file position, bit 63 the free flag
  uint32_t next = kNoChunk;  // next chunk of the same piece
  uint8_t size_exp = 0;      // 0 for an entry without a chunk

  static ChunkEntry empty() { return {}; }
  uint64_t position() const { return pos & ~kFreeFlag; }
  bool is_free() const { return (pos & kFreeFlag) != 0; }
  uint64_t size() const { return size_exp ? uint64_t(1) << size_exp : 0; }

  bool operator==(const ChunkEntry&) const = default;
};

// The 13-byte record of an entry in the file's chunk table: size exponent, next, position.
inline void encode_chunk_record(const ChunkEntry& e, std::span<uint8_t, kChunkRecordSize> out) {
  out[0] = e.size_exp;
  store_le(&out[1], e.next);
  store_le(&out[5], e.pos);
}
inline ChunkEntry decode_chunk_record(std::span<const uint8_t, kChunkRecordSize> in) {
  return ChunkEntry{load_le<uint64_t>(&in[5]), load_le<uint32_t>(&in[1]), in[0]};
}

// The chunk table in memory: entry i at index i, each kept as the file's 13-byte record. A load reads the
// file's records straight into it (`append_records`) and checks them in place, so no pass writes a wider
// decoded copy (16 MB for 10^6 entries, which took more of a load than reading the file); an entry is
// decoded when it is read, a few unaligned loads. A sync writes ranges of records as they are (`records`).
//
// Fields change through the setters; `operator[]` gives a decoded copy, so `table[i].next = x` does not
// compile rather than change a temporary.
class ChunkTable {
  struct Record {
    // Left uninitialized: `append_records` hands out room that the caller fills at once.
    Record() {}
    std::array<uint8_t, kChunkRecordSize> bytes;
  };
  static_assert(sizeof(Record) == kChunkRecordSize, "records must lie back to back as in the file");

 public:
  using value_type = ChunkEntry;
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = ChunkEntry;
    using difference_type = std::ptrdiff_t;
    using reference = ChunkEntry;
    using pointer = void;

    const_iterator() = default;
    explicit const_iterator(const Record* at) : at_(at) {}
    ChunkEntry operator*() const { return decode_chunk_record(at_->bytes); }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) { return const_iterator(at_++); }
    bool operator==(const const_iterator&) const = default;

   private:
    const Record* at_ = nullptr;
  };
  using iterator = const_iterator;

  size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  const_iterator begin() const { return const_iterator(records_.data()); }
  const_iterator end() const { return const_iterator(records_.data() + records_.size()); }
  ChunkEntry operator[](size_t i) const { return decode_chunk_record(records_[i].bytes); }

  void set(size_t i, const ChunkEntry& e) { encode_chunk_record(e, records_[i].bytes); }
  // The raw position word: bits 0-62 the position, bit 63 the free flag.
  void set_pos(size_t i, uint64_t pos) { store_le(&records_[i].bytes[5], pos); }
  void set_next(size_t i, uint32_t next) { store_le(&records_[i].bytes[1], next); }
  void set_size_exp(size_t i, uint8_t exp) { records_[i].bytes[0] = exp; }
  void push_back(const ChunkEntry& e) {
    records_.emplace_back();
    set(records_.size() - 1, e);
  }
  void reserve(size_t n) { records_.reserve(n); }

  // Appends `n` records whose bytes the caller must fill before anything reads them.
  std::span<uint8_t> append_records(size_t n) {
    records_.resize(records_.size() + n);
    return {reinterpret_cast<uint8_t*>(records_.data() + records_.size() - n), n * kChunkRecordSize};
  }
  // The bytes of records [first, first + n), as the file keeps them.
  std::span<const uint8_t> records(size_t first, size_t n) const {
    return {reinterpret_cast<const uint8_t*>(records_.data() + first), n * kChunkRecordSize};
  }

  bool operator==(const ChunkTable& other) const {
    return size() == other.size() && std::equal(begin(), end(), other.begin());
  }

 private:
  std::vector<Record> records_;
};

// One bit per chunk index: what a pass over the whole table notes about each entry (linked to, free). A
// fraction of the table's size, so a load's passes keep it in the CPU cache. The load also keeps one bit per
// 64 bytes of the chunk area (covered by a chunk).
class ChunkBits {
 public:
  ChunkBits() = default;
  explicit ChunkBits(size_t n) : words_((n + 63) / 64), size_(n) {}

  size_t size() const { return size_; }
  bool test(uint32_t i) const { return (words_[i >> 6] >> (i & 63)) & 1; }
  void set(uint32_t i) { words_[i >> 6] |= uint64_t(1) << (i & 63); }
  // Sets each index of `indices` below size(), calling `repeat(i)` for one that was set already. Each index
  // is a load and a store of its word, even when the one before it was in the same word, as most of the
  // first chunks of a file's pieces are: the store forwards to the next load within a few cycles, where
  // keeping the word in a register costs a mispredicted branch at each change of word.
  template <class F>
  void set_each(std::span<const uint32_t> indices, F&& repeat) {
    uint64_t* const words = words_.data();
    const size_t size = size_;
    for (uint32_t i : indices) {
      if (i >= size) continue;
      const uint64_t word = words[i >> 6];
      const uint64_t bit = uint64_t(1) << (i & 63);
      if (word & bit) repeat(i);
      words[i >> 6] = word | bit;
    }
  }
  // Sets the 2^`log2` bits from `first`, a multiple of that count, and returns whether none of them was set
  // before. Fewer than 64 bits lie in one word; more are whole words.
  bool claim_aligned(uint64_t first, unsigned log2) {
    uint64_t* const word = words_.data() + (first >> 6);
    if (log2 < 6) {
      const uint64_t mask = ((uint64_t(1) << (1u << log2)) - 1) << (first & 63);
      const uint64_t old = *word;
      *word = old | mask;
      return (old & mask) == 0;
    }
    uint64_t old = 0;
    for (size_t w = 0, n = size_t(1) << (log2 - 6); w < n; ++w) {
      old |= word[w];
      word[w] = ~uint64_t(0);
    }
    return old == 0;
  }
  // Whether some index is set here and in `other` (of the same size).
  bool meets(const ChunkBits& other) const {
    for (size_t w = 0; w < words_.size(); ++w) {
      if (words_[w] & other.words_[w]) return true;
    }
    return false;
  }
  // Sets each index set in `other` (of the same size), calling `both(i)` for one that was set here already.
  template <class F>
  void add(const ChunkBits& other, F&& both) {
    for (size_t w = 0; w < words_.size(); ++w) {
      for (uint64_t common = words_[w] & other.words_[w]; common != 0; common &= common - 1) {
        both(uint32_t(w * 64 + std::countr_zero(common)));
      }
      words_[w] |= other.words_[w];
    }
  }
  // Calls `f(i)` for each index set, in ascending order.
  template <class F>
  void for_each(F&& f) const {
    for (size_t w = 0; w < words_.size(); ++w) {
      for (uint64_t word = words_[w]; word != 0; word &= word - 1) f(uint32_t(w * 64 + std::countr_zero(word)));
    }
  }

 private:
  std::vector<uint64_t> words_;
  size_t size_ = 0;
};

// (position, chunk index) pairs ordered by position, then index; entries without a chunk use position
// u64::MAX.
class OrderedBoxSet {
 public:
  using Key = std::pair<uint64_t, uint32_t>;

  // Inserting a pair already present leaves the set unchanged and logs the duplicate.
  void insert(uint64_t pos, uint32_t idx);
  bool erase(uint64_t pos, uint32_t idx) { return set_.erase({pos, idx}) != 0; }
  bool contains(uint64_t pos, uint32_t idx) const { return set_.contains({pos, idx}); }
  Key pop_first() { return set_.extract(set_.begin()).value(); }
  bool empty() const { return set_.empty(); }
  size_t size() const { return set_.size(); }
  void clear() { set_.clear(); }
  auto begin() const { return set_.begin(); }
  auto end() const { return set_.end(); }

 private:
  std::set<Key> set_;
};

// The chunks of one piece in chain order, with the packed word (capacity << 8) | size exponent.
struct ChunkList {
  std::vector<std::pair<uint64_t, uint32_t>> parts;  // (file position or u64::MAX, chunk index)
  uint64_t packed = 0;

  uint64_t capacity() const { return packed >> 8; }
  uint8_t size_exp() const { return uint8_t(packed & 0xff); }
  uint32_t first_index() const { return parts.front().second; }
  void repack() {
    uint8_t exp = size_exp();
    packed = exp ? (uint64_t(parts.size()) << exp) << 8 | exp : 0;
  }

  bool operator==(const ChunkList&) const = default;
};

// A piece of the running sync's undo records: the positions of its unlinked chunks and their exponent.
struct BackupPieceInfo {
  std::vector<uint64_t> positions;
  uint8_t size_exp = 0;

  bool operator==(const BackupPieceInfo&) const = default;
};

// A chunk that a move of the chunk table's region took out of the way: its index and its position before.
struct ChunkCopy {
  uint32_t index = 0;
  uint64_t old_pos = 0;

  bool operator==(const ChunkCopy&) const = default;
};

// Where the storage manager's own tables lie in the file.
struct SSingleHeadPtrs {
  uint32_t table_pos = 0;         // position of chunk record 0
  uint32_t saved_table_size = 0;  // bytes of the table as last written in place
  uint32_t table_end = 0;         // end of the table's region, start of the chunk area
  uint64_t area_len = 0;          // bytes carved into chunks after the table end
  uint64_t head_record_pos = 0;   // first chunk of the head record; 0 when there is none

  bool operator==(const SSingleHeadPtrs&) const = default;
};

}  // namespace kdb
