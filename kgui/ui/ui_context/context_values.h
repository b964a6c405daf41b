#pragma once

// Values that widgets hand down the tree through the context store (ui_context_meta.h) besides the theme.

#include <cstdint>

#include "kgui/ui/ui_widget/ui_layout.h"

namespace kgui {

// Marker: a text widget in the subtree is in the middle of a selection drag. Empty, so providing it
// allocates nothing.
struct IsAnyWgSelecting {};

// A scroll box's layout information for its descendants.
struct ScrollInherited {
  UiLayoutInfo lay_info;
};

// The render layer and row of a select region that was placed recently.
struct SelRegionOnLayer {
  uint32_t layer = 0;
  uint32_t row = 0;
  friend constexpr bool operator==(SelRegionOnLayer, SelRegionOnLayer) = default;
};

}  // namespace kgui
