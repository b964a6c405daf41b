#pragma once

// pin_loaded_libraries: keeps every shared library loaded now (the GPU driver, the X libraries) loaded through
// the process's exit.
//
//   start the window, then: kgui::testing::pin_loaded_libraries();
//
// For window tests that run under the leak checker: a library unloaded before the exit's check leaves what its
// globals hold (a driver's caches filled by the first draws) unreachable and from an unknown module, so the
// check reports leaks that no suppression can name.

namespace kgui::testing {

void pin_loaded_libraries();

}  // namespace kgui::testing
