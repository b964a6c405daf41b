#include "klib/testing/after_static_destructors.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace klib::testing {
namespace {

// Trivially destructible, so that it is still there when the check runs.
std::atomic<LastCheck> g_check{nullptr};

void run_check() {
  LastCheck check = g_check.load();
  if (!check) return;
  if (const char* failure = check()) {
    std::fprintf(stderr, "after the static destructors: %s\n", failure);
    std::fflush(stderr);
    _exit(3);
  }
}

// Exit handlers and static destructors run in the reverse order of their registration. This one registers
// before any static object of default priority is made, so it runs after every one of them is destroyed.
__attribute__((constructor(101))) void register_run_check() { std::atexit(run_check); }

}  // namespace

void check_after_static_destructors(LastCheck check) { g_check.store(check); }

}  // namespace klib::testing
