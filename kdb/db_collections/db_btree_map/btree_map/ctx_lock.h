#pragma once

#include <variant>

#include "kdb/db_collections/db_btree_map/btree_map/btree_map_editor.h"
#include "klib/task/future.h"

namespace kdb {

// The lock slot of an editor's context. The direct storage context has none.
inline bool ctx_holds_lock(BTreeCtx ctx) {
  return std::visit(
      [](auto* c) {
        if constexpr (std::is_same_v<decltype(c), DBStorageContext*>) {
          return false;
        } else {
          return c->guard().has_value();
        }
      },
      ctx.get());
}

inline void ctx_release_lock(BTreeCtx ctx) {
  std::visit(
      [](auto* c) {
        if constexpr (!std::is_same_v<decltype(c), DBStorageContext*>) c->guard().reset();
      },
      ctx.get());
}

inline klib::Future<void> ctx_take_lock(BTreeCtx ctx) {
  auto which = ctx.get();
  if (auto* w = std::get_if<DBContextWriteLocked*>(&which)) co_await (*w)->lock_into();
  if (auto* r = std::get_if<DBContext*>(&which)) co_await (*r)->lock_into();
}

inline bool ctx_has_lock_slot(BTreeCtx ctx) { return !std::holds_alternative<DBStorageContext*>(ctx.get()); }

// Takes the context's lock when the context has a slot and does not hold it; gives back only what it took,
// on every way out.
class CtxLockScope {
 public:
  explicit CtxLockScope(BTreeCtx ctx) : ctx_(ctx) {}
  CtxLockScope(const CtxLockScope&) = delete;
  CtxLockScope& operator=(const CtxLockScope&) = delete;
  ~CtxLockScope() {
    if (took_) ctx_release_lock(ctx_);
  }

  klib::Future<void> take() {
    if (!ctx_has_lock_slot(ctx_) || ctx_holds_lock(ctx_)) co_return;
    co_await ctx_take_lock(ctx_);
    took_ = true;
  }

 private:
  BTreeCtx ctx_;
  bool took_ = false;
};

}  // namespace kdb
