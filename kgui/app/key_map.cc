/*
 * Translates SDL key values into the toolkit's own. A table of scancode pairs is turned at compile
 * time into an array indexed by scancode, which physical_key() reads after a range check.
 * logical_key() first tries the layout's key code as text and falls back on physical_key() for
 * keys without any. key_modifiers() is separate and works on the modifier mask alone. The
 * functions keep no state between calls.
 */
#include "kgui/app/key_map.h"

#include <SDL.h>

#include <array>
#include <string>

#include "klib/utils/sequence_tools/graphemes.h"

namespace kgui {
namespace {

using K = KeyCode;

// One pair of the source table. The order of the pairs doesn't matter, but if a scancode stood
// there twice the later pair would win.
struct ScancodeEntry {
  SDL_Scancode scancode;
  KeyCode code;
};

// Scancodes by the W3C code name of their key.
constexpr ScancodeEntry kScancodes[] = {
    {SDL_SCANCODE_GRAVE, K::Backquote},
    {SDL_SCANCODE_BACKSLASH, K::Backslash},
    {SDL_SCANCODE_LEFTBRACKET, K::BracketLeft},
    {SDL_SCANCODE_RIGHTBRACKET, K::BracketRight},
    {SDL_SCANCODE_COMMA, K::Comma},
    {SDL_SCANCODE_0, K::Digit0},
    {SDL_SCANCODE_1, K::Digit1},
    {SDL_SCANCODE_2, K::Digit2},
    {SDL_SCANCODE_3, K::Digit3},
    {SDL_SCANCODE_4, K::Digit4},
    {SDL_SCANCODE_5, K::Digit5},
    {SDL_SCANCODE_6, K::Digit6},
    {SDL_SCANCODE_7, K::Digit7},
    {SDL_SCANCODE_8, K::Digit8},
    {SDL_SCANCODE_9, K::Digit9},
    {SDL_SCANCODE_EQUALS, K::Equal},
    {SDL_SCANCODE_NONUSBACKSLASH, K::IntlBackslash},
    {SDL_SCANCODE_INTERNATIONAL1, K::IntlRo},
    {SDL_SCANCODE_INTERNATIONAL3, K::IntlYen},
    {SDL_SCANCODE_MINUS, K::Minus},
    {SDL_SCANCODE_PERIOD, K::Period},
    {SDL_SCANCODE_APOSTROPHE, K::Quote},
    {SDL_SCANCODE_SEMICOLON, K::Semicolon},
    {SDL_SCANCODE_SLASH, K::Slash},
    {SDL_SCANCODE_LALT, K::AltLeft},
    {SDL_SCANCODE_RALT, K::AltRight},
    {SDL_SCANCODE_BACKSPACE, K::Backspace},
    {SDL_SCANCODE_CAPSLOCK, K::CapsLock},
    {SDL_SCANCODE_APPLICATION, K::ContextMenu},
    {SDL_SCANCODE_LCTRL, K::ControlLeft},
    {SDL_SCANCODE_RCTRL, K::ControlRight},
    {SDL_SCANCODE_RETURN, K::Enter},
    {SDL_SCANCODE_LGUI, K::SuperLeft},
    {SDL_SCANCODE_RGUI, K::SuperRight},
    {SDL_SCANCODE_LSHIFT, K::ShiftLeft},
    {SDL_SCANCODE_RSHIFT, K::ShiftRight},
    {SDL_SCANCODE_SPACE, K::Space},
    {SDL_SCANCODE_TAB, K::Tab},
    {SDL_SCANCODE_INTERNATIONAL4, K::Convert},
    {SDL_SCANCODE_INTERNATIONAL2, K::KanaMode},
    {SDL_SCANCODE_LANG1, K::Lang1},
    {SDL_SCANCODE_LANG2, K::Lang2},
    {SDL_SCANCODE_LANG3, K::Lang3},
    {SDL_SCANCODE_LANG4, K::Lang4},
    {SDL_SCANCODE_LANG5, K::Lang5},
    {SDL_SCANCODE_INTERNATIONAL5, K::NonConvert},
    {SDL_SCANCODE_DELETE, K::Delete},
    {SDL_SCANCODE_END, K::End},
    {SDL_SCANCODE_HELP, K::Help},
    {SDL_SCANCODE_HOME, K::Home},
    {SDL_SCANCODE_INSERT, K::Insert},
    {SDL_SCANCODE_PAGEDOWN, K::PageDown},
    {SDL_SCANCODE_PAGEUP, K::PageUp},
    {SDL_SCANCODE_DOWN, K::ArrowDown},
    {SDL_SCANCODE_LEFT, K::ArrowLeft},
    {SDL_SCANCODE_RIGHT, K::ArrowRight},
    {SDL_SCANCODE_UP, K::ArrowUp},
    {SDL_SCANCODE_NUMLOCKCLEAR, K::NumLock},
    {SDL_SCANCODE_KP_0, K::Numpad0},
    {SDL_SCANCODE_KP_1, K::Numpad1},
    {SDL_SCANCODE_KP_2, K::Numpad2},
    {SDL_SCANCODE_KP_3, K::Numpad3},
    {SDL_SCANCODE_KP_4, K::Numpad4},
    {SDL_SCANCODE_KP_5, K::Numpad5},
    {SDL_SCANCODE_KP_6, K::Numpad6},
    {SDL_SCANCODE_KP_7, K::Numpad7},
    {SDL_SCANCODE_KP_8, K::Numpad8},
    {SDL_SCANCODE_KP_9, K::Numpad9},
    {SDL_SCANCODE_KP_PLUS, K::NumpadAdd},
    {SDL_SCANCODE_KP_BACKSPACE, K::NumpadBackspace},
    {SDL_SCANCODE_KP_CLEAR, K::NumpadClear},
    {SDL_SCANCODE_KP_CLEARENTRY, K::NumpadClearEntry},
    {SDL_SCANCODE_KP_COMMA, K::NumpadComma},
    {SDL_SCANCODE_KP_PERIOD, K::NumpadDecimal},
    {SDL_SCANCODE_KP_DIVIDE, K::NumpadDivide},
    {SDL_SCANCODE_KP_ENTER, K::NumpadEnter},
    {SDL_SCANCODE_KP_EQUALS, K::NumpadEqual},
    {SDL_SCANCODE_KP_HASH, K::NumpadHash},
    {SDL_SCANCODE_KP_MEMADD, K::NumpadMemoryAdd},
    {SDL_SCANCODE_KP_MEMCLEAR, K::NumpadMemoryClear},
    {SDL_SCANCODE_KP_MEMRECALL, K::NumpadMemoryRecall},
    {SDL_SCANCODE_KP_MEMSTORE, K::NumpadMemoryStore},
    {SDL_SCANCODE_KP_MEMSUBTRACT, K::NumpadMemorySubtract},
    {SDL_SCANCODE_KP_MULTIPLY, K::NumpadMultiply},
    {SDL_SCANCODE_KP_LEFTPAREN, K::NumpadParenLeft},
    {SDL_SCANCODE_KP_RIGHTPAREN, K::NumpadParenRight},
    {SDL_SCANCODE_KP_MINUS, K::NumpadSubtract},
    {SDL_SCANCODE_ESCAPE, K::Escape},
    {SDL_SCANCODE_PRINTSCREEN, K::PrintScreen},
    {SDL_SCANCODE_SCROLLLOCK, K::ScrollLock},
    {SDL_SCANCODE_PAUSE, K::Pause},
    {SDL_SCANCODE_F1, K::F1},
    {SDL_SCANCODE_F2, K::F2},
    {SDL_SCANCODE_F3, K::F3},
    {SDL_SCANCODE_F4, K::F4},
    {SDL_SCANCODE_F5, K::F5},
    {SDL_SCANCODE_F6, K::F6},
    {SDL_SCANCODE_F7, K::F7},
    {SDL_SCANCODE_F8, K::F8},
    {SDL_SCANCODE_F9, K::F9},
    {SDL_SCANCODE_F10, K::F10},
    {SDL_SCANCODE_F11, K::F11},
    {SDL_SCANCODE_F12, K::F12},
};

// Marks an empty slot. Codes are stored as uint8_t, so each KeyCode in the table has to stay below
// 255: 255 itself would read as missing, and larger values would be cut to their low byte.
constexpr uint8_t kNoCode = 0xff;

// Indexed by scancode; kNoCode where the table has no key.
constexpr std::array<uint8_t, SDL_NUM_SCANCODES> kByScancode = [] {
  std::array<uint8_t, SDL_NUM_SCANCODES> t{};
  // Needed because `t{}` leaves zeros, which would pass the kNoCode test and turn unlisted
  // scancodes into key code 0.
  t.fill(kNoCode);
  // Runs during constant evaluation, so a scancode outside the array stops the build rather than
  // writing past its end.
  for (const ScancodeEntry& e : kScancodes) t[e.scancode] = static_cast<uint8_t>(e.code);
  // The letters: SDL numbers them A to Z in a row, as the key codes are.
  for (int i = 0; i < 26; ++i) t[SDL_SCANCODE_A + i] = static_cast<uint8_t>(static_cast<int>(K::KeyA) + i);
  return t;
}();

}  // namespace

PhysicalKey physical_key(int32_t sdl_scancode) {
  // The range tests come first because they guard the index: -1 and SDL_NUM_SCANCODES + 3 never
  // reach the array.
  if (sdl_scancode >= 0 && sdl_scancode < SDL_NUM_SCANCODES && kByScancode[sdl_scancode] != kNoCode) {
    return PhysicalKey::from_code(static_cast<KeyCode>(kByScancode[sdl_scancode]));
  }
  // Keeps the number for keys without a code. A negative scancode wraps, so -1 is kept as
  // 4294967295.
  return PhysicalKey::native(static_cast<uint32_t>(sdl_scancode));
}

// Fills two views of the same mask: `state` holds the toolkit's meaning with left and right
// merged, `key_bits` the physical keys apart. Left Ctrl with left Shift gives state kModSuper |
// kModShift and key_bits 0x04 | 0x01 = 0x05.
KeyModifiers key_modifiers(uint16_t mod) {
  KeyModifiers m;
  const bool altgr = (mod & KMOD_MODE) != 0;
  // With AltGr held the right Alt key is the level shift, not Alt.
  const uint16_t alt = altgr ? (mod & KMOD_LALT) : (mod & KMOD_ALT);
  if (mod & KMOD_SHIFT) m.state |= kModShift;
  // Ctrl and Super are crossed on purpose in `state` only; `key_bits` below still records each key
  // under its own name.
  if (mod & KMOD_CTRL) m.state |= kModSuper;
  if (mod & KMOD_GUI) m.state |= kModControl;
  if (alt) m.state |= kModAlt;
  if (mod & KMOD_LSHIFT) m.key_bits |= kKeyShiftLeft;
  if (mod & KMOD_RSHIFT) m.key_bits |= kKeyShiftRight;
  if (mod & KMOD_LCTRL) m.key_bits |= kKeyCtrlLeft;
  if (mod & KMOD_RCTRL) m.key_bits |= kKeyCtrlRight;
  // Tests `alt`, not `mod`, so the right Alt bit that can accompany AltGr isn't recorded either:
  // KMOD_MODE | KMOD_RALT gives 0 in both fields, while KMOD_MODE | KMOD_LALT still counts as left
  // Alt.
  if (alt & KMOD_LALT) m.key_bits |= kKeyAltLeft;
  if (alt & KMOD_RALT) m.key_bits |= kKeyAltRight;
  if (mod & KMOD_LGUI) m.key_bits |= kKeySuperLeft;
  if (mod & KMOD_RGUI) m.key_bits |= kKeySuperRight;
  return m;
}

LogicalKey logical_key(int32_t keycode, int32_t scancode) {
  // Excludes the control codes (Return is 0x0D, Escape 0x1B), Delete at 0x7F, and the key codes
  // SDL builds from a scancode by setting the mask bit, such as the arrows and the keypad. Space,
  // 0x20, passes and is a character.
  const bool printable =
      keycode >= 0x20 && keycode != 0x7F && (keycode & SDLK_SCANCODE_MASK) == 0 && keycode <= 0x10FFFF;
  if (printable) {
    auto text = std::make_shared<std::string>();
    // Encodes the code point as UTF-8, so 0xE9 becomes the two bytes C3 A9.
    klib::append_utf8(*text, static_cast<char32_t>(keycode));
    return {LogicalKey::Kind::Character, 0, std::move(text)};
  }
  // The name comes from the scancode, not the key code: keypad 0 has a masked key code and is
  // named by its scancode's code, 84.
  PhysicalKey physical = physical_key(scancode);
  // Both conditions matter. SDLK_UNKNOWN on the A key stays unidentified with value 0 although its
  // scancode has a code, and F13 has a key code but no table entry, so it falls through with that
  // key code as its value.
  if (keycode != SDLK_UNKNOWN && physical.identified) return {LogicalKey::Kind::Named, physical.value, nullptr};
  return {LogicalKey::Kind::Unidentified, static_cast<uint32_t>(keycode), nullptr};
}

}  // namespace kgui
