/*
 * Keeps one process-wide holder, never destroyed, and answers whether the clipboard is usable from
 * its flag and SDL's video state.
 */
#include "kgui/clipboard/clipboard_holder.h"

#include <SDL.h>

namespace kgui {

ClipboardHolder& clipboard_holder() {
  static auto* h = new ClipboardHolder();
  return *h;
}

void install_system_clipboard() { clipboard_holder().taken.store(true, std::memory_order_release); }

bool clipboard_installed() {
  return clipboard_holder().taken.load(std::memory_order_acquire) && SDL_WasInit(SDL_INIT_VIDEO) != 0;
}

}  // namespace kgui
