#pragma once

// KeyboardEvent: a key press or release as widgets receive it (widget event `Key`), and the toolkit's
// vocabulary for keys and modifiers. The window services build it from the shell's key input; the text editing
// key bindings, dialogs and the game's views read it.
//
//   const KeyboardEvent& key = ...;
//   if (key.state == KeyState::Pressed && key.physical.code() == KeyCode::KeyZ &&
//       (key.modifiers.state & kModSuper) != 0) { ... }
//
// Modifier word: the bits of `KeyModifiers::state`. On Linux the shell reports the physical Ctrl keys as the
// Super (command) bit and the physical Super keys as the Control bit, so every command shortcut is reached with
// Ctrl; Alt is Alt; AltGr sets no bit.
//
// Key codes name physical keys by their W3C UI Events code names; the numbers are the toolkit's own. A key the
// table does not name keeps the platform's native code (`PhysicalKey::native`).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kgui {

inline constexpr uint32_t kModShift = 0x004;
inline constexpr uint32_t kModControl = 0x020;
inline constexpr uint32_t kModAlt = 0x100;
inline constexpr uint32_t kModSuper = 0x800;

enum class KeyCode : uint8_t {
  Backquote = 0,
  Backslash,
  BracketLeft,
  BracketRight,
  Comma,
  Digit0 = 5,
  Digit1,
  Digit2,
  Digit3,
  Digit4,
  Digit5,
  Digit6,
  Digit7,
  Digit8,
  Digit9,
  Equal = 15,
  IntlBackslash,
  IntlRo,
  IntlYen,
  KeyA = 19,
  KeyB,
  KeyC,
  KeyD,
  KeyE,
  KeyF,
  KeyG,
  KeyH,
  KeyI,
  KeyJ,
  KeyK,
  KeyL,
  KeyM,
  KeyN,
  KeyO,
  KeyP,
  KeyQ,
  KeyR,
  KeyS,
  KeyT,
  KeyU,
  KeyV,
  KeyW,
  KeyX,
  KeyY,
  KeyZ,  // KeyZ = 44
  Minus = 45,
  Period,
  Quote,
  Semicolon,
  Slash,
  AltLeft = 50,
  AltRight,
  Backspace = 52,
  CapsLock,
  ContextMenu,
  ControlLeft,
  ControlRight,
  Enter = 57,
  SuperLeft,
  SuperRight,
  ShiftLeft,
  ShiftRight,
  Space,
  Tab = 63,
  Convert,
  KanaMode,
  Lang1,
  Lang2,
  Lang3,
  Lang4,
  Lang5,
  NonConvert,
  Delete = 72,
  End = 73,
  Help,
  Home = 75,
  Insert,
  PageDown = 77,
  PageUp = 78,
  ArrowDown = 79,
  ArrowLeft = 80,
  ArrowRight = 81,
  ArrowUp = 82,
  NumLock = 83,
  Numpad0 = 84,
  Numpad1,
  Numpad2,
  Numpad3,
  Numpad4,
  Numpad5,
  Numpad6,
  Numpad7,
  Numpad8,
  Numpad9,
  NumpadAdd = 94,
  NumpadBackspace,
  NumpadClear,
  NumpadClearEntry,
  NumpadComma,
  NumpadDecimal,
  NumpadDivide,
  NumpadEnter,
  NumpadEqual,
  NumpadHash,
  NumpadMemoryAdd,
  NumpadMemoryClear,
  NumpadMemoryRecall,
  NumpadMemoryStore,
  NumpadMemorySubtract,
  NumpadMultiply,
  NumpadParenLeft,
  NumpadParenRight,
  NumpadStar,
  NumpadSubtract,  // 113
  Escape = 114,
  Fn,
  FnLock,
  PrintScreen,
  ScrollLock,
  Pause,  // 119
  F1 = 159,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
};

// The physical key: a toolkit key code, or the platform's native code for a key without one.
struct PhysicalKey {
  bool identified = false;  // true: `value` is a KeyCode number
  uint32_t value = 0;

  static PhysicalKey from_code(KeyCode c) { return {true, static_cast<uint32_t>(c)}; }
  static PhysicalKey native(uint32_t native_code) { return {false, native_code}; }
  std::optional<KeyCode> code() const {
    if (!identified) return std::nullopt;
    return static_cast<KeyCode>(value);
  }
  friend bool operator==(const PhysicalKey&, const PhysicalKey&) = default;
};

// The logical key, as the current keyboard layout gives it: a named key (named by its KeyCode; a named key
// without one is Unidentified), the text a character key produces, a key the layout does not identify (native
// code), or a dead key.
struct LogicalKey {
  enum class Kind : uint8_t { Named = 0, Character = 1, Unidentified = 2, Dead = 3 };
  Kind kind = Kind::Unidentified;
  uint32_t value = 0;                       // Named: KeyCode number; Unidentified: native code
  std::shared_ptr<const std::string> text;  // Character: the produced text (UTF-8); Dead: the accent, if known
};

// A modifier word (`state`, bits kMod*) and which modifier keys are down (`key_bits`, the shell's own bits
// for left/right keys).
struct KeyModifiers {
  uint32_t state = 0;
  uint8_t key_bits = 0;
  friend bool operator==(const KeyModifiers&, const KeyModifiers&) = default;
};

enum class KeyState : uint8_t { Pressed = 0, Released = 1 };

struct KeyboardEvent {
  LogicalKey logical;
  PhysicalKey physical;
  KeyModifiers pressed_modifiers;  // current when the key went down
  KeyModifiers modifiers;          // current now
  KeyState state = KeyState::Pressed;
  bool repeat = false;     // a press repeated by holding the key: still a press
  bool synthetic = false;  // made by the shell, not typed (e.g. keys still held when focus returns)
};

}  // namespace kgui
