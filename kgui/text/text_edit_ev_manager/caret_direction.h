#pragma once

#include <cstdint>

namespace kgui {

// Where a caret move goes. With the unit flag, Right and Left move by word, Start and End to the ends of the
// caret's paragraph instead of the whole text.
enum class CaretDirection : uint8_t {
  Right = 0,
  Left = 1,
  Up = 2,
  Down = 3,
  Start = 4,
  End = 5,
  PageUp = 6,
  PageDown = 7
};

}  // namespace kgui
