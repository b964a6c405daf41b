#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kdb/db.h"
#include "klib/task/future.h"

namespace kdb::testing {

// Boxes whose bytes follow a pattern of their own, so that a test can tell after moves, syncs and reloads
// that every byte is still where it belongs.
//
//   auto ids = co_await create_pattern_boxes(db, {64, 5000, 70000});
//   co_await remove_pattern_boxes(db, {(*ids)[1]});
//   bool same = *co_await holds_pattern(db, (*ids)[0], 64);

// Byte `pos` of the box with id `id`.
uint8_t pattern_byte(uint32_t id, uint64_t pos);

// Creates one box per length, filled with its pattern, and commits them; returns their ids in order.
klib::Future<DBResult<std::vector<uint32_t>>> create_pattern_boxes(std::shared_ptr<DB> db, std::vector<uint64_t> lens);
// Removes the boxes in one committed transaction.
klib::Future<DBResult<void>> remove_pattern_boxes(std::shared_ptr<DB> db, std::vector<uint32_t> ids);
// Whether box `id` is `len` bytes long and holds its pattern, as a reader sees it.
klib::Future<DBResult<bool>> holds_pattern(std::shared_ptr<DB> db, uint32_t id, uint64_t len);

}  // namespace kdb::testing
