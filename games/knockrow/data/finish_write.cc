/*
 * Ends a write transaction in a fixed order, sync, unlock, commit, and returns the first error at
 * once.
 */
#include "games/knockrow/data/finish_write.h"

namespace knockrow {

klib::Future<GameResult<void>> finish_write(kdb::DBContextWrite& txn, std::optional<kdb::DBContextWriteLocked>& ctx,
                                            bool sync) {
  if (sync) {
    // `ctx` must hold a context when `sync` is set: it is dereferenced unchecked.
    if (auto r = co_await kdb::DBContextWrite::commit_and_sync(*ctx); !r)
      co_return std::unexpected(std::move(r.error()));
  }
  ctx.reset();
  auto committed = co_await kdb::DBContextWrite::commit(std::move(txn));
  if (!committed) co_return std::unexpected(std::move(committed.error()));
  co_return GameResult<void>{};
}

}  // namespace knockrow
