#pragma once

// The edit commands of the text widgets and the three mappers that make them: key presses (the key bindings),
// recognised pointer gestures, and control characters at the start of typed text. Each widget carries out the
// commands it supports; `None` means the mapper found nothing.
//
//   TextEditCmd cmd = shortcut_from_key_event(key);           // Ctrl+Z on Linux: Undo (the shell's Super bit)
//   auto [cmd, take_focus] = TextEditEvManager::on_pointer(gesture, modifiers);
//   ControlSplit typed = split_input_control_chars(text);     // insert typed.rest, then run typed.cmds in order
//
// The modifier word is the toolkit's (keyboard_event.h): Shift 0x004, Control 0x020, Alt 0x100, Super 0x800.
// On Linux the window shell reports the physical Ctrl key as Super, so the bindings below, written for the
// command key, answer to Ctrl; the few Control-letter bindings (K, D, H) answer to the Super key. The mappers
// hold no state.

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "kgui/app_event/recognized_gesture.h"
#include "kgui/text/text_edit_ev_manager/caret_direction.h"
#include "kgui/ui/keyboard_event.h"

namespace kgui {

// The command kinds; the numbers are the commands' tags (3 and 22 are not made by these mappers).
enum class TextEditCmdKind : uint8_t {
  DragTo = 0,         // point: extend the selection while a drag goes on
  ExtendTo = 1,       // point: extend the selection
  CaretAt = 2,        // point: the caret there, a new selection starts
  DeleteForward = 4,  // flag: by word
  DeleteToLineEnd = 5,
  DeleteBackward = 6,  // flag: by word
  Move = 7,            // dir, flag: the unit (by word for Left/Right, the paragraph's ends for Start/End)
  SelectMove = 8,      // as Move, keeping the selection's anchor
  LongPressAt = 9,     // point
  WordAt = 10,         // point
  ParagraphAt = 11,    // point
  SelectAll = 12,
  Tab = 13,
  Enter = 14,
  Escape = 15,
  Undo = 16,
  Redo = 17,
  Copy = 18,
  Cut = 19,
  Paste = 20,
  SuperF = 21,  // the shortcuts from SuperF to SuperShiftS are left to the widgets' ancestors
  SuperO = 23,
  SuperP = 24,
  SuperQ = 25,
  SuperS = 26,
  SuperShiftS = 27,
  Zoom = 28,  // flag: zoom in
  None = 29,
};

struct TextEditCmd {
  TextEditCmdKind kind = TextEditCmdKind::None;
  PointF point;                                // the pointer commands
  CaretDirection dir = CaretDirection::Right;  // Move, SelectMove
  bool flag = false;                           // by word, unit or zoom in, by kind (see above)
  friend bool operator==(const TextEditCmd&, const TextEditCmd&) = default;
};

// The key bindings, for a press (a repeated one too) of a key the shell identified; the modifier word is the
// event's current one.
TextEditCmd shortcut_from_key_event(const KeyboardEvent& key);

struct TextEditEvManager {
  // The pointer bindings for a recognised gesture under the modifier word `modifiers`: the command and whether
  // the widget should take focus.
  static std::pair<TextEditCmd, bool> on_pointer(const RecognizedGesture& gesture, uint32_t modifiers);
};

// Typed text split at its leading control characters (U+0008 delete backward, U+0009 tab, U+000A enter,
// U+007F delete forward): one command for each, in order, and the text after them (none when nothing is left).
struct ControlSplit {
  std::vector<TextEditCmd> cmds;
  std::optional<std::string_view> rest;
};
ControlSplit split_input_control_chars(std::string_view text);

}  // namespace kgui
