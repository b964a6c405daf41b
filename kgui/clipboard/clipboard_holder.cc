#include "kgui/clipboard/clipboard_holder.h"

#include "klib/sync/locks/tiny_lock.h"

namespace kgui {
namespace {
klib::TinyLock<bool>& holder() {
  static auto* h = new klib::TinyLock<bool>();
  return *h;
}
}  // namespace

void install_system_clipboard() { *holder().lock() = true; }

bool clipboard_installed() { return *holder().lock(); }

}  // namespace kgui
