#pragma once

// The game's texts as a widget tree shows them: the text ids of the labels under a widget, in tree order, for
// tests that find a button or a row by its label.
//
//   for (Button* b : widgets_of_type<Button>(root))
//     if (label_keys(*b) == std::vector<uint32_t>{40}) save = b;   // toolkit text 40, "Save"

#include <cstdint>
#include <vector>

#include "kgui/ui/ui_widget/ui_widget.h"

namespace knockrow::testing {

// The text ids of the localised labels under `w` (texts given as plain strings are left out).
std::vector<uint32_t> label_keys(kgui::UiWidget& w);

}  // namespace knockrow::testing
