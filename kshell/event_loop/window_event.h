#pragma once

// The shell's window events: what SDL reports about a window, in the shell's own terms. Sizes are physical
// pixels, pointer positions logical points from the content area's top-left corner. Keys and text carry SDL's
// raw values (scancode, modifier state, code-point cursors); turning them into key codes, the modifier word and
// byte cursors is the window services' business.

#include <cstdint>
#include <string>
#include <variant>

namespace kshell {

using WindowId = uint64_t;

namespace wev {
struct Resized {
  uint32_t width = 0;  // pixels
  uint32_t height = 0;
};
struct Moved {
  int32_t x = 0;  // content area, screen points
  int32_t y = 0;
};
struct CloseRequested {};
struct Focused {
  bool focused = false;
};
// Shown, hidden, minimised, maximised or restored: read the window's flags for the new state.
struct VisibilityChanged {};
struct DisplayChanged {
  int display = 0;
};
struct CursorEntered {};
struct CursorLeft {};
struct CursorMoved {
  float x = 0;
  float y = 0;
};
struct MouseInput {
  bool pressed = false;
  uint8_t button = 0;  // SDL's button number: 1 left, 2 middle, 3 right, 4 and 5 extra
  uint8_t clicks = 0;
};
struct MouseWheel {
  float dx = 0;  // precise wheel steps; positive y scrolls away from the user
  float dy = 0;
  bool flipped = false;
};
struct KeyInput {
  bool pressed = false;
  bool repeat = false;
  int32_t scancode = 0;    // SDL_Scancode
  int32_t keycode = 0;     // SDL_Keycode of the current layout
  uint16_t modifiers = 0;  // SDL_Keymod
};
struct TextInput {
  std::string text;  // UTF-8
};
// Input-method composition: the text being composed and its cursor, in code points of `text`.
struct Preedit {
  std::string text;
  int32_t cursor_start = 0;
  int32_t cursor_length = 0;
};
struct Touch {
  enum class Phase : uint8_t { Started, Moved, Ended };
  Phase phase = Phase::Started;
  int64_t device = 0;
  int64_t finger = 0;
  float x = 0;  // logical points
  float y = 0;
  float pressure = 0;
};
struct DroppedFile {
  std::string path;
};
// Part of the window's content was uncovered and must be drawn again.
struct RedrawRequested {};
}  // namespace wev

using WindowEvent = std::variant<wev::Resized, wev::Moved, wev::CloseRequested, wev::Focused, wev::VisibilityChanged,
                                 wev::DisplayChanged, wev::CursorEntered, wev::CursorLeft, wev::CursorMoved,
                                 wev::MouseInput, wev::MouseWheel, wev::KeyInput, wev::TextInput, wev::Preedit,
                                 wev::Touch, wev::DroppedFile, wev::RedrawRequested>;

}  // namespace kshell
