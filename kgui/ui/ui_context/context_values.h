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

// The part of the window a scroll box shows, for the layout of its content: a list along the box's axis lays
// out, places and renders only the children that reach into it (and those that asked for layout). Lists
// across the axis show all their children: the box does not move them.
struct ShownArea {
  Rect rect;
  bool horizontal = false;
};

// The render layer and row of a select region that was placed recently.
struct SelRegionOnLayer {
  uint32_t layer = 0;
  uint32_t row = 0;
  friend constexpr bool operator==(SelRegionOnLayer, SelRegionOnLayer) = default;
};

// The window's size class, two bits kept twice: set explicitly, and detected from the display. The explicit
// one counts when either of its bits is set. Absent: both 0.
struct UiSizeClass {
  uint8_t set = 0;
  uint8_t detected = 0;
  uint8_t value() const { return (set & 0x03) ? set & 0x03 : detected & 0x03; }
};

// The window's UI-animation setting. Absent: animations on. Off, hover fades and transitions show their end
// state at once.
struct UiAnimations {
  bool enabled = true;
};

}  // namespace kgui
