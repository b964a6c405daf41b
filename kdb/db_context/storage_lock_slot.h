#pragma once

// A context's storage lock slot. Write and read contexts keep their storage guard in a slot (`guard()`) and
// take the lock back into it with `lock_into()`; the direct storage context has no slot and holds the lock
// for its whole life.
//
// Some work runs with the slot's lock let go:
//  - waiting for a collection's lock (`lock_beside_storage`). The collection's holder may itself give the
//    storage lock up and wait for it again; a context that waited for the collection while keeping the
//    storage lock would then wait for ever, and so would the holder. So a context that has to wait lets its
//    storage lock go and takes it back, first come first served, once it has the collection: it finds the
//    context as it left it.
//  - the B-tree's rebalance pass, whose node reads take the lock for themselves, so that other users go on in
//    between (`without_storage`).
// And some work needs the lock only for itself (`with_storage`): a node read by an editor whose context
// may or may not hold it.
//
//   auto guard = co_await lock_beside_storage(ctx, inner->lock);
//   auto r = co_await without_storage(ctx, rebalance_pass(ctx));
//
// Every helper leaves the slot as it found it once it completes, failure results included.

#include <utility>

#include "klib/task/future.h"
#include "klib/task/poll.h"

namespace kdb {

template <class Ctx>
concept HasStorageSlot = requires(Ctx& ctx) {
  ctx.guard().reset();
  ctx.lock_into();
};

// Runs `work` with the context's storage lock let go; takes it back afterwards when the context held it.
template <class Ctx, klib::Pollable Work>
klib::Future<klib::PollOutput<Work>> without_storage(Ctx& ctx, Work work) {
  bool released = false;
  if constexpr (HasStorageSlot<Ctx>) {
    released = ctx.guard().has_value();
    ctx.guard().reset();
  }
  if constexpr (std::is_void_v<klib::PollOutput<Work>>) {
    co_await std::move(work);
    if constexpr (HasStorageSlot<Ctx>) {
      if (released) co_await ctx.lock_into();
    }
  } else {
    auto out = co_await std::move(work);
    if constexpr (HasStorageSlot<Ctx>) {
      if (released) co_await ctx.lock_into();
    }
    co_return std::move(out);
  }
}

// Takes a collection's lock for a context, letting the storage lock go while it has to wait.
template <class Ctx, class Lock>
klib::Future<typename Lock::Guard> lock_beside_storage(Ctx& ctx, Lock& lock) {
  if (auto guard = lock.try_lock()) co_return std::move(*guard);
  co_return co_await without_storage(ctx, lock.lock());
}

// Runs `work` holding the context's storage lock: takes it when the context has a slot that is empty, and
// gives back only what it took, also when `work` is dropped unfinished.
template <class Ctx, klib::Pollable Work>
klib::Future<klib::PollOutput<Work>> with_storage(Ctx& ctx, Work work) {
  if constexpr (HasStorageSlot<Ctx>) {
    struct GiveBack {
      Ctx* ctx = nullptr;
      ~GiveBack() {
        if (ctx) ctx->guard().reset();
      }
    } give_back;
    if (!ctx.guard()) {
      co_await ctx.lock_into();
      give_back.ctx = &ctx;
    }
    co_return co_await std::move(work);
  } else {
    co_return co_await std::move(work);
  }
}

}  // namespace kdb
