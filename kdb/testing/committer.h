#pragma once

#include <cstdint>
#include <span>

#include "kdb/db.h"

namespace kdb::testing {

// Leaves the write cache as committed transactions would, without transactions: the one place tests
// drive syncs from until transactions exist. Every call takes the storage lock and runs to completion.
class Committer {
 public:
  explicit Committer(DB& db) : db_(db) {}

  // A new box of `len` bytes, committed and held by nobody.
  DBBoxMetaHandle create(uint64_t len);
  // The record of box `id`.
  DBBoxMetaHandle open(uint32_t id);
  // Commits `data` at `pos`; the box grows to cover it. Bytes between the old end and `pos` are whatever the
  // storage holds there: tests that compare contents grow boxes by writing at their end.
  void write(const DBBoxMetaHandle& box, uint64_t pos, std::span<const uint8_t> data);
  // Commits a new, shorter length.
  void resize(const DBBoxMetaHandle& box, uint64_t len);
  void set_data_type(const DBBoxMetaHandle& box, DBBoxDataType type);
  // Removes a box as a committing transaction does.
  DBResult<void> remove(const DBBoxMetaHandle& box);
  // Runs a sync under the storage lock; a failure marks the database dirty, as every caller does.
  DBResult<void> sync();

 private:
  DB& db_;
};

}  // namespace kdb::testing
