#pragma once

// The clipboard holder: whether the system clipboard was taken at start-up, and the lock that serialises
// the reads and writes of it. The clipboard operations read it and report "Clipboard has not been inited"
// when the clipboard cannot be used.

#include <atomic>
#include <mutex>

namespace kgui {

struct ClipboardHolder {
  // Set once at start-up; read without the lock.
  std::atomic<bool> taken{false};
  // Held around one SDL clipboard call (a write, or a read that may wait for the X11 owner) and nothing else:
  // never across a post, a toast or an error report, which take other locks.
  std::mutex write_mu;
};

ClipboardHolder& clipboard_holder();

// Takes the system clipboard (SDL's, usable once the event loop made the video subsystem).
void install_system_clipboard();
// Whether the clipboard was taken and SDL's video subsystem, which owns it, is running.
bool clipboard_installed();

}  // namespace kgui
