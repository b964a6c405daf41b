#include "klib/task/task.h"

#include <cstdlib>

#include "klib/taskpool/runtime_config.h"

namespace klib {

RuntimeOptions build_klib_runtime() {
  auto counts = klib_runtime_config().freeze();
  RuntimeOptions options;
  options.worker_threads = counts.worker_threads;
  options.max_blocking_threads = counts.max_blocking_threads;
  return options;
}

Runtime& klib_runtime() {
  // Never destroyed: tasks may still hold it while static objects go away. Its threads are stopped at
  // exit, so none of them runs during the static destructors.
  static Runtime* rt = [] {
    auto* r = new Runtime(build_klib_runtime());
    std::atexit([] { klib_runtime().stop_threads(); });
    return r;
  }();
  return *rt;
}

Runtime& this_runtime() {
  if (Runtime* rt = Runtime::current()) return *rt;
  return klib_runtime();
}

}  // namespace klib
