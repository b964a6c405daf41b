/*
 * Saves the editor's changes, runs at most one move pass on request, queues background work and
 * saves again. If the first commit fails, nothing is moved or queued. The last commit runs on
 * every path without an error, also when no pass took place.
 */
#include "kdb/db_collections/db_bytes_list/bytes_list_apply.h"

#include <utility>

#include "kdb/db_collections/db_bytes_list/bytes_list_rearrange.h"
#include "kdb/db_collections/db_loose_list/context_boxes.h"
#include "kdb/db_core.h"

namespace kdb {

MaintainJob rearrange_maintain_job(DBBoxMetaHandle entry) {
  // The box's record in the write cache is one per box, so it identifies the list.
  auto owner = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(entry.get()));
  // The owner number is taken before this point because the payload moves the handle away.
  return MaintainJob{
      .owner = owner, .kind = kBytesListCompactJob, .payload = std::move(entry), .fn = &new_rearrange_job};
}

klib::Future<DBResult<void>> apply(BytesListCoreEditor ed, DBContextWriteLocked& ctx) {
  if (auto r = co_await ed.commit(ctx); !r) co_return r;
  if (ed.rearrange_requested) {
    auto picked = co_await rearrange_pick(ed, ctx);
    if (!picked) co_return std::unexpected(std::move(picked.error()));
    if (*picked) {
      if (auto r =
              co_await rearrange_move(ed, ctx, RearrangeLimits{.deadline = std::nullopt, .passes = 1, .sync = false});
          !r)
        co_return r;
    }
  }
  // Cleared even when nothing was picked, so a request gets one attempt.
  ed.rearrange_requested = false;
  const uint64_t slots = ed.data.meta().slot_count;
  // Read after the pass, so the decision rests on the counts it left behind.
  const uint64_t free = ed.data.free_count();
  if (free > 0 && free <= slots) {
    auto box = co_await box_by_id(ctx, ed.info().data_box);
    if (!box) co_return std::unexpected(std::move(box.error()));
    ctx.db().core().add_maintain_job(rearrange_maintain_job(box->inner()));
  }
  // Saves again what the move pass changed.
  co_return co_await ed.commit(ctx);
}

}  // namespace kdb
