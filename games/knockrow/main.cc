// The program's entry: Ctrl-C is taken by a thread of the toolkit, so SIGINT is blocked before any thread
// starts; then the game's start routine runs the application on this, the main thread.
//
// Large blocks get their own mappings at a fixed threshold: each editor frees tens of megabytes of render
// targets and buffers (the software Vulkan driver keeps device memory on the heap), and glibc's sliding
// threshold would move later blocks of that size into the heap, where the holes they leave stay resident.

#include <malloc.h>

#include "games/knockrow/app/knockrow_app.h"
#include "kgui/app/exit_callbacks.h"

int main() {
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  kgui::block_sigint();
  knockrow::app_main();
  return 0;
}
