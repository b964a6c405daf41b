// Linked into every test executable: when a test process dies of a fatal signal, its stack goes to stderr first.
// A crash in a sharded test run otherwise shows only as "SegFault" after the last case GoogleTest named, which
// is too little to find an intermittent one by. The test executables are position-dependent, so the printed
// addresses read directly with `addr2line -f -C -e <test executable> <address>`.
//
// Not in sanitizer builds: AddressSanitizer and ThreadSanitizer report fatal signals themselves, with more.
//
// The handler is reset on entry and only writes, then raises its signal again: the process dies of the signal it
// would have died of anyway (its exit status, core dump and a death test's expectations are unchanged). It runs
// on an alternate stack, so a stack overflow is reported too.

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

namespace {

void write_text(const char* text) { (void)!write(STDERR_FILENO, text, strlen(text)); }

void on_fatal_signal(int sig) {
  const char* name = sig == SIGSEGV ? "SIGSEGV" : sig == SIGBUS ? "SIGBUS" : sig == SIGFPE ? "SIGFPE" : "SIGILL";
  write_text("\n*** fatal signal ");
  write_text(name);
  write_text(" in the test process; its stack:\n");
  void* frames[64];
  const int n = backtrace(frames, 64);
  backtrace_symbols_fd(frames, n, STDERR_FILENO);
  // A signal sent rather than raised by a fault would not come again: send it once more. It is held while the
  // handler runs and then, the handler reset, ends the process.
  raise(sig);
}

const bool kInstalled = [] {
  // The first backtrace loads the unwinder, which must not happen inside the handler.
  void* warm[1];
  (void)backtrace(warm, 1);
  static char alternate_stack[64 * 1024];
  stack_t stack{};
  stack.ss_sp = alternate_stack;
  stack.ss_size = sizeof(alternate_stack);
  sigaltstack(&stack, nullptr);
  struct sigaction action{};
  action.sa_handler = on_fatal_signal;
  action.sa_flags = SA_RESETHAND | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(sig, &action, nullptr);
  return true;
}();

}  // namespace

#endif
