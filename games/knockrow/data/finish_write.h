#pragma once

// Ends one of the game's kdb write transactions:
//
//   kdb::DBContextWrite txn = co_await db->context();
//   std::optional<kdb::DBContextWriteLocked> ctx(co_await txn.lock());
//   ... edit through *ctx ...
//   if (auto r = co_await finish_write(txn, ctx, /*sync=*/true); !r) co_return r;
//
// With `sync`, everything committed so far is made durable while the transaction is still locked; then the
// lock is released and the transaction committed. On a failed sync nothing more happens: dropping `txn`
// abandons it.
//
// Pitfall: the locked context points into `txn`, so both stay in the caller's frame; moving the transaction
// while a locked context is alive leaves the context dangling.

#include <optional>

#include "games/knockrow/data/game_error.h"
#include "kdb/db_context/db_context_write.h"
#include "klib/task/future.h"

namespace knockrow {

klib::Future<GameResult<void>> finish_write(kdb::DBContextWrite& txn, std::optional<kdb::DBContextWriteLocked>& ctx,
                                            bool sync);

}  // namespace knockrow
