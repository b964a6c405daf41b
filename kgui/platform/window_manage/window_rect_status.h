#pragma once

// The saved geometry of a window: whether it was maximized, its content rectangle and its frame, in the
// window shell's physical pixels, stored as JSON text under a key of the window store.
//
//   {"maximized":false,"inner":{"pos":{"x":10,"y":-20},"size":{"width":1600,"height":1000}},
//    "outter":{"pos":{"x":10,"y":-48},"size":{"width":1600,"height":1056}}}
//
// The frame's member is spelled "outter" in every stored text, so it stays so. Reading also takes the members
// in any order and the array forms ([maximized, inner, outter], a rectangle as [pos, size], a position as
// [x, y], a size as [width, height]); a missing member or a wrong type is an error.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kgui {

struct WindRect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const WindRect&, const WindRect&) = default;
};

struct WindowRectStatus {
  bool maximized = false;
  WindRect inner;
  WindRect outter;

  std::string to_json() const;
  static std::expected<WindowRectStatus, std::string> from_json(std::string_view text);
  friend bool operator==(const WindowRectStatus&, const WindowRectStatus&) = default;
};

// The key of a window's status in the window store.
inline constexpr uint8_t kWindowRectsKey = 2;

// The window store (its own file, not "settings.json"): the text under `key`, none when absent; an error when
// the store cannot be read or is damaged.
std::expected<std::optional<std::string>, std::string> read_window_rects(uint8_t key);
std::expected<void, std::string> write_window_rects(uint8_t key, std::string text);

// A display's bounds in the window shell's global coordinates.
struct DisplayRect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Where a restored window goes on `display`: the stored content size, shrunk to the display and at least 1;
// the stored frame position, kept inside the display. A window that would pass the display's right (bottom)
// edge from its right (bottom) half moves to the display's middle.
WindRect fit_to_display(const WindowRectStatus& status, const DisplayRect& display);

}  // namespace kgui
