// The program's entry: Ctrl-C is taken by a thread of the toolkit, so SIGINT is blocked before any thread
// starts; then the game's start routine runs the application on this, the main thread.

#include "games/knockrow/app/knockrow_app.h"
#include "kgui/app/exit_callbacks.h"

int main() {
  kgui::block_sigint();
  knockrow::app_main();
  return 0;
}
