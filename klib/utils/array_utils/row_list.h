#pragma once

#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "klib/utils/array_utils/huge_page_alloc.h"
#include "klib/utils/map_utils/fx_hash.h"

namespace klib {

// Fixed-size byte rows, addressed by a u64 id, with reuse of rows given up. Callers see `view_len` bytes of
// each row, starting `view_offset` bytes into it. A view stays valid until the next get_or_insert or clear
// (rows never move, but a later owner may reuse one).
//
// The id -> row index is one flat table probed linearly: a lookup costs one cache line in the common case,
// where a node-based map cost two or three misses (the write cache looks a page up for every read). Rows
// live in blocks of about 64 KiB, so growing never copies the rows already there.
//
// Most lookups of the write cache miss (a read consults it for every page, and it holds a fraction of the
// box), and in a table of megabytes each probe is a cache and TLB miss. So a bit set, 1/32 of the table's
// size, answers most misses first: one bit per id, ids taken as multiples of the stride (page starts) and
// grouped 64 to a word, so that the neighbouring pages of one read share a cache line. A clear bit means
// absent; a set bit may be another group's, or one left by a removal, and the table decides. Other ids are
// found all the same, only with more set bits.
class RowList {
 public:
  // Id -> row number. Walks its entries in no particular order; changing the list invalidates a walk.
  class Index {
   public:
    struct Slot {
      uint64_t id;
      uint64_t row;  // kEmpty for a free slot
    };
    static constexpr uint64_t kEmpty = UINT64_MAX;
    // The table can reach megabytes, probed at random.
    using Slots = std::vector<Slot, HugePageAllocator<Slot>>;

    class Iterator {
     public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = std::pair<uint64_t, uint64_t>;
      using difference_type = std::ptrdiff_t;
      using pointer = void;
      using reference = value_type;

      Iterator() = default;
      Iterator(const Slot* at, const Slot* end) : at_(at), end_(end) { skip_free(); }
      value_type operator*() const { return {at_->id, at_->row}; }
      Iterator& operator++() {
        ++at_;
        skip_free();
        return *this;
      }
      Iterator operator++(int) {
        Iterator old = *this;
        ++*this;
        return old;
      }
      bool operator==(const Iterator& other) const { return at_ == other.at_; }

     private:
      void skip_free() {
        while (at_ != end_ && at_->row == kEmpty) ++at_;
      }
      const Slot* at_ = nullptr;
      const Slot* end_ = nullptr;
    };

    // Ids are grouped in the filter by `id >> id_shift`.
    explicit Index(unsigned id_shift = 0) : id_shift_(id_shift) {}

    Iterator begin() const { return {slots_.data(), slots_.data() + slots_.size()}; }
    Iterator end() const { return {slots_.data() + slots_.size(), slots_.data() + slots_.size()}; }
    size_t size() const { return len_; }
    // Slots in the table: what a walk of it costs.
    size_t slot_count() const { return slots_.size(); }
    bool empty() const { return len_ == 0; }
    // The id's row, or nullopt.
    std::optional<uint64_t> find(uint64_t id) const {
      if (len_ == 0 || !maybe_holds(id)) return std::nullopt;
      for (size_t i = home(id);; i = (i + 1) & mask_) {
        const Slot& s = slots_[i];
        if (s.row == kEmpty) return std::nullopt;
        if (s.id == id) return s.row;
      }
    }
    // The id's row; the id must have one.
    uint64_t at(uint64_t id) const;
    // Starts loading the slot where a lookup of the id begins, so that the misses of a batch of lookups
    // overlap.
    void prefetch(uint64_t id) const {
      if (len_ != 0 && maybe_holds(id)) __builtin_prefetch(&slots_[home(id)]);
    }

   private:
    friend class RowList;
    size_t home(uint64_t id) const { return FxHash64{}(id) >> shift_; }
    // The id's filter word and bit: 64 neighbouring ids share a word.
    std::pair<size_t, uint64_t> filter_bit(uint64_t id) const {
      const uint64_t unit = id >> id_shift_;
      return {(FxHash64{}(unit >> 6) >> 32) & filter_mask_, uint64_t{1} << (unit & 63)};
    }
    // False only when the id is certainly absent.
    bool maybe_holds(uint64_t id) const {
      const auto [word, bit] = filter_bit(id);
      return filter_[word] & bit;
    }
    // Whether one more id would pass the 3/4 load: the table grows before taking it.
    bool full() const { return 4 * (len_ + 1) > 3 * slots_.size(); }
    // Adds an id known to be absent.
    void insert(uint64_t id, uint64_t row) { claim(id).row = row; }
    // The id's slot: the one that holds it, else a new one for it, whose row the caller sets before anything
    // else touches the table. One probe where a lookup and then an insert would probe twice; the slot is the
    // one that insert would pick.
    Slot& find_or_claim(uint64_t id);
    // A new slot for an id known to be absent, its row still to be set.
    Slot& claim(uint64_t id);
    Slot& place(Slot& slot, uint64_t id);
    // Removes the id's entry; its row, or nullopt.
    std::optional<uint64_t> erase(uint64_t id);
    void clear();
    // Makes the table large enough for `n` ids.
    void reserve(size_t n);
    void rehash(size_t size);
    // Puts an empty table of `size` slots (a power of two) in place and returns the old one.
    Slots take_slots(size_t size);

    Slots slots_;  // a power of two of them, at most 3/4 used
    // A bit set for every id in `slots_` (and stale ones of removed ids), one word per 16 slots.
    std::vector<uint64_t> filter_;
    size_t filter_mask_ = 0;
    unsigned id_shift_;
    size_t mask_ = 0;
    unsigned shift_ = 64;
    size_t len_ = 0;
  };

  struct Row {
    std::span<uint8_t> view;
    bool existed;
  };

  // Rows of `stride` bytes, all of them visible.
  explicit RowList(uint64_t stride) : RowList(stride, 0, stride) {}
  RowList(uint64_t stride, uint64_t view_offset, uint64_t view_len);

  // The id's row; an id seen for the first time takes the row given up last (else a new row at the
  // end), filled with zeros.
  Row get_or_insert(uint64_t id) { return get_or_add(id, true); }
  // The same for a caller that writes the whole view of the row at once: a new row is not cleared first.
  Row get_or_insert_for_overwrite(uint64_t id) { return get_or_add(id, false); }
  // The id's row without creating one.
  std::optional<std::span<uint8_t>> get(uint64_t id) {
    auto row = index_.find(id);
    if (!row) return std::nullopt;
    return view(*row);
  }
  // Gives the id's row up for reuse; false when the id has no row.
  bool remove(uint64_t id);
  // Forgets every id and row; the buffer's capacity stays. The index shrinks back to the size the ids it held
  // needed, should it have grown far beyond it.
  void clear();
  // Makes the index large enough for `n` ids in all, so that inserts up to that many move no entry: one
  // rehash now where growing one insert at a time would rehash at every doubling.
  void reserve(size_t n) { index_.reserve(n); }

  // Number of ids that have a row.
  size_t len() const { return index_.size(); }
  // Id -> row number, for walking the rows.
  const Index& index() const { return index_; }
  std::span<uint8_t> view(uint64_t row) { return {row_bytes(row) + view_offset_, view_len_}; }
  std::span<const uint8_t> view(uint64_t row) const { return {row_bytes(row) + view_offset_, view_len_}; }
  uint64_t stride() const { return stride_; }
  // Bytes of row storage held, in use or not.
  size_t buffer_capacity() const { return blocks_.size() * (stride_ << block_shift_); }

 private:
  Row get_or_add(uint64_t id, bool zero);
  uint8_t* row_bytes(uint64_t row) const {
    return blocks_[row >> block_shift_].get() + (row & ((uint64_t{1} << block_shift_) - 1)) * stride_;
  }

  std::vector<std::unique_ptr<uint8_t[]>> blocks_;  // 2^block_shift_ rows each
  unsigned block_shift_;
  uint64_t stride_;
  uint64_t view_offset_;
  uint64_t view_len_;
  uint64_t rows_ = 0;
  std::vector<uint64_t> free_rows_;
  Index index_;
};

}  // namespace klib
