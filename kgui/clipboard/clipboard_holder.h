#pragma once

// The clipboard holder: whether the system clipboard was taken at start-up, and the lock that serialises
// writes to it. The clipboard operations read it and report "Clipboard has not been inited" when the clipboard
// cannot be used.

#include <atomic>
#include <mutex>

namespace kgui {

struct ClipboardHolder {
  // Set once at start-up; read without the lock.
  std::atomic<bool> taken{false};
  // Held for one clipboard write, never across a post or a wait.
  std::mutex write_mu;
};

ClipboardHolder& clipboard_holder();

// Takes the system clipboard (SDL's, usable once the event loop made the video subsystem).
void install_system_clipboard();
// Whether the clipboard was taken and SDL's video subsystem, which owns it, is running.
bool clipboard_installed();

}  // namespace kgui
