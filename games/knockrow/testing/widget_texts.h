#pragma once

// What the labels under a widget say, for tests that find buttons, titles and sections by their text ids.
//
//   auto buttons = kgui::testing::widgets_of_type<kgui::ButtonRaw<kgui::ButtonOnClick>>(root);
//   if (testing::label_keys(*buttons[0]) == std::vector<uint32_t>{56}) ...   // the "Close" button

#include <cstdint>
#include <vector>

#include "kgui/ui/ui_widget/ui_widget.h"

namespace knockrow::testing {

// The text ids of the localised labels under `w`, in tree order.
std::vector<uint32_t> label_keys(kgui::UiWidget& w);

}  // namespace knockrow::testing
