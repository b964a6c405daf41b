#pragma once

// The process-wide async runtime and the task utilities everybody uses.
//
//   klib::configure_klib_runtime({.pool_max = 4, .worker_threads = 4});   // once, before any spawn
//   klib::Task<int> t = klib::AppRuntime::spawn(load_scene(id));
//   ...
//   int v = co_await std::move(t);        // inside a Future coroutine
//   co_await klib::yield_now();           // let other ready tasks run first
//   co_await klib::sleep(std::chrono::milliseconds(100));
//   auto r = co_await klib::AppRuntime::spawn_blocking([] { return read_file(); });
//   auto won = co_await klib::select(std::move(a), std::move(b));   // the loser is dropped
//
// The runtime is built by the first use of `klib_runtime()`, with the thread counts of
// `klib_runtime_config()`. At process exit its worker and timer threads are stopped.

#include "klib/task/future.h"
#include "klib/task/poll.h"
#include "klib/task/runtime.h"
#include "klib/task/select.h"
#include "klib/task/timer.h"
#include "klib/task/yield.h"

namespace klib {

// The runtime options from the process-wide settings; freezes the thread counts.
RuntimeOptions build_klib_runtime();

// The global runtime, built on first use and kept until the process ends.
Runtime& klib_runtime();

// The runtime this thread works for (a worker or blocking thread, or inside `block_on`), else the global.
Runtime& this_runtime();

struct AppRuntime {
  // Spawns a future (or a callable that returns one) as a task; see Runtime::spawn.
  template <class F>
  static auto spawn(F&& f) {
    return this_runtime().spawn(std::forward<F>(f));
  }
  // Runs a blocking closure on the runtime's blocking threads; awaiting the handle yields its result.
  template <class Fn>
  static auto spawn_blocking(Fn&& fn) {
    return this_runtime().spawn_blocking(std::forward<Fn>(fn));
  }
  // Polls a future to completion on this thread, which must not be a runtime worker.
  template <Pollable F>
  static auto block_on(F&& fut) {
    return this_runtime().block_on(std::forward<F>(fut));
  }
};

// Runs `fut` as a task of its own and awaits it when called on a runtime worker; elsewhere (a thread inside
// `block_on`, a future polled by hand) polls it in place.
template <Pollable F>
Future<PollOutput<F>> run_task(F fut) {
  if (Runtime::current() && Runtime::on_worker()) co_return co_await Runtime::current()->spawn(std::move(fut));
  co_return co_await std::move(fut);
}

}  // namespace klib
