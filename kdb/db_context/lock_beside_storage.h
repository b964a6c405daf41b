#pragma once

#include <utility>

#include "klib/task/future.h"

namespace kdb {

// Takes a collection's lock for a context. The holder of a collection lock may give the context's storage
// lock up for a while and wait for it again (the B-tree pass does, so that other users go on meanwhile); a
// context that waited for the collection while keeping the storage lock would then wait for ever, and so
// would the holder. So a context that has to wait lets its storage lock go, and takes it back, first come
// first served, once it has the collection: it finds the context as it left it. A context without a lock
// slot (direct storage) just waits.
template <class Ctx, class Lock>
klib::Future<typename Lock::Guard> lock_beside_storage(Ctx& ctx, Lock& lock) {
  if (auto guard = lock.try_lock()) co_return std::move(*guard);
  bool released = false;
  if constexpr (requires { ctx.guard().reset(); }) {
    released = ctx.guard().has_value();
    ctx.guard().reset();
  }
  auto guard = co_await lock.lock();
  if constexpr (requires { ctx.lock_into(); }) {
    if (released) co_await ctx.lock_into();
  }
  co_return guard;
}

}  // namespace kdb
