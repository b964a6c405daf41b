#pragma once

// The shell's raw key values (SDL scancodes, key codes and modifier state) in the toolkit's key vocabulary
// (kgui/ui/keyboard_event.h).
//
//   PhysicalKey k = physical_key(SDL_SCANCODE_A);         // KeyCode::KeyA (19)
//   KeyModifiers m = key_modifiers(KMOD_LCTRL);           // state kModSuper: Ctrl is the command key here
//
// Physical keys: scancodes of the toolkit's key table become their KeyCode; every other scancode stays a
// native code. Modifiers: the Ctrl keys set the command bit (kModSuper), the Super keys the control bit
// (kModControl), Shift and Alt their own; AltGr (SDL's KMOD_MODE) sets none, so text typed with it passes the
// text filter; the lock keys are not modifiers. `key_bits` records which physical modifier keys are down.

#include <cstdint>

#include "kgui/ui/keyboard_event.h"

namespace kgui {

// Bits of `KeyModifiers::key_bits`: the physical modifier keys held, left and right apart.
inline constexpr uint8_t kKeyShiftLeft = 0x01;
inline constexpr uint8_t kKeyShiftRight = 0x02;
inline constexpr uint8_t kKeyCtrlLeft = 0x04;
inline constexpr uint8_t kKeyCtrlRight = 0x08;
inline constexpr uint8_t kKeyAltLeft = 0x10;
inline constexpr uint8_t kKeyAltRight = 0x20;
inline constexpr uint8_t kKeySuperLeft = 0x40;
inline constexpr uint8_t kKeySuperRight = 0x80;

PhysicalKey physical_key(int32_t sdl_scancode);

KeyModifiers key_modifiers(uint16_t sdl_mod);

// The logical key of a layout key code: a printable code point is a character (its UTF-8 text), a key of the
// table without text is named by the scancode's KeyCode, anything else is unidentified with the native key code.
LogicalKey logical_key(int32_t sdl_keycode, int32_t sdl_scancode);

}  // namespace kgui
