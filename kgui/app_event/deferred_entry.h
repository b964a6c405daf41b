#pragma once

// Deferred work of a frame: what a window's widgets hand to the frame routine while the passes run, done once
// the render pass is over.
//
//   std::vector<DeferredEntry> deferred;
//   deferred.emplace_back(DeferredClosure{[] { save_scroll_position(); }, /*run_now=*/false});
//   deferred.emplace_back(AppEvent(ev::RequestStatusPass{root}));
//   run_deferred_entries(deferred);   // main thread, context still locked; leaves the list empty, capacity kept
//
// A closure with `run_now` runs right there, on the main thread, inside the frame routine (it may use the
// locked context through what it captured); any other closure goes to the worker pool and runs later on a
// worker thread without any toolkit lock, possibly while the frame routine still holds the context; an event
// is posted to the main thread. Entries are taken in order.

#include <functional>
#include <variant>
#include <vector>

#include "kgui/app_event/app_event.h"

namespace kgui {

struct DeferredClosure {
  std::move_only_function<void()> run;
  bool run_now = false;
};

using DeferredEntry = std::variant<AppEvent, DeferredClosure>;

// Hands `closure` to the process-wide worker pool (created on first use); it runs once on a worker thread.
void submit_deferred_closure(std::move_only_function<void()> closure);

// Empties `entries` in order: run-now closures are called here, other closures submitted, events posted.
void run_deferred_entries(std::vector<DeferredEntry>& entries);

}  // namespace kgui
