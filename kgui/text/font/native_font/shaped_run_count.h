#pragma once

// How many runs `shape_text_with_fallback` (shape_text.h) shaped in this process so far, never reset: a
// benchmark or test reads its difference over some work to tell shaping from cached layouts.
//
//   const uint64_t before = kgui::shaped_run_count();
//   frame(labels);
//   const uint64_t shapings = kgui::shaped_run_count() - before;

#include <cstdint>

namespace kgui {

uint64_t shaped_run_count();

}  // namespace kgui
