#pragma once

// The clipboard holder: whether the system clipboard was taken at start-up. The clipboard operations read it
// and report "Clipboard has not been inited" when it was not.

namespace kgui {

// Takes the system clipboard (SDL's, usable once the event loop made the video subsystem).
void install_system_clipboard();
bool clipboard_installed();

}  // namespace kgui
