// The shell's raw key values in the toolkit's key vocabulary.

#include "kgui/app/key_map.h"

#include <SDL.h>
#include <gtest/gtest.h>

namespace kgui {
namespace {

TEST(KeyMap, ScancodesBecomeKeyCodesOrStayNative) {
  struct Case {
    SDL_Scancode scancode;
    uint32_t code;
  };
  // The numbers the key bindings and the game's fly keys are written against.
  for (Case c : {Case{SDL_SCANCODE_EQUALS, 15},    Case{SDL_SCANCODE_A, 19},      Case{SDL_SCANCODE_D, 22},
                 Case{SDL_SCANCODE_E, 23},         Case{SDL_SCANCODE_Q, 35},      Case{SDL_SCANCODE_S, 37},
                 Case{SDL_SCANCODE_W, 41},         Case{SDL_SCANCODE_Z, 44},      Case{SDL_SCANCODE_MINUS, 45},
                 Case{SDL_SCANCODE_BACKSPACE, 52}, Case{SDL_SCANCODE_RETURN, 57}, Case{SDL_SCANCODE_TAB, 63},
                 Case{SDL_SCANCODE_DELETE, 72},    Case{SDL_SCANCODE_END, 73},    Case{SDL_SCANCODE_HOME, 75},
                 Case{SDL_SCANCODE_PAGEDOWN, 77},  Case{SDL_SCANCODE_PAGEUP, 78}, Case{SDL_SCANCODE_DOWN, 79},
                 Case{SDL_SCANCODE_LEFT, 80},      Case{SDL_SCANCODE_RIGHT, 81},  Case{SDL_SCANCODE_UP, 82},
                 Case{SDL_SCANCODE_ESCAPE, 114},   Case{SDL_SCANCODE_0, 5},       Case{SDL_SCANCODE_9, 14},
                 Case{SDL_SCANCODE_SPACE, 62},     Case{SDL_SCANCODE_KP_0, 84}}) {
    SCOPED_TRACE(SDL_GetScancodeName(c.scancode));
    EXPECT_EQ(physical_key(c.scancode), (PhysicalKey{true, c.code}));
  }
  // Keys the table does not name keep their scancode, and never compare equal to a code of the same number.
  EXPECT_EQ(physical_key(SDL_SCANCODE_AUDIONEXT), PhysicalKey::native(SDL_SCANCODE_AUDIONEXT));
  EXPECT_NE(physical_key(SDL_SCANCODE_AUDIONEXT), PhysicalKey::from_code(static_cast<KeyCode>(SDL_SCANCODE_AUDIONEXT)));
  EXPECT_EQ(physical_key(SDL_NUM_SCANCODES + 3), PhysicalKey::native(SDL_NUM_SCANCODES + 3));
  EXPECT_EQ(physical_key(-1).identified, false);
}

TEST(KeyMap, CtrlIsTheCommandKeyAndAltGrSetsNoBit) {
  struct Case {
    uint16_t mod;
    uint32_t state;
    uint8_t keys;
  };
  for (Case c : {Case{KMOD_LCTRL, kModSuper, kKeyCtrlLeft}, Case{KMOD_RCTRL, kModSuper, kKeyCtrlRight},
                 Case{KMOD_LGUI, kModControl, kKeySuperLeft}, Case{KMOD_RGUI, kModControl, kKeySuperRight},
                 Case{KMOD_LSHIFT, kModShift, kKeyShiftLeft}, Case{KMOD_RSHIFT, kModShift, kKeyShiftRight},
                 Case{KMOD_LALT, kModAlt, kKeyAltLeft}, Case{KMOD_RALT, kModAlt, kKeyAltRight},
                 // AltGr: SDL's mode bit, with or without the right Alt bit beside it.
                 Case{KMOD_MODE, 0, 0}, Case{KMOD_MODE | KMOD_RALT, 0, 0},
                 Case{KMOD_MODE | KMOD_RALT | KMOD_LSHIFT, kModShift, kKeyShiftLeft},
                 Case{KMOD_MODE | KMOD_LALT, kModAlt, kKeyAltLeft},
                 // Lock keys are no modifiers.
                 Case{KMOD_CAPS | KMOD_NUM | KMOD_SCROLL, 0, 0},
                 Case{KMOD_LCTRL | KMOD_LSHIFT, kModSuper | kModShift, kKeyCtrlLeft | kKeyShiftLeft}}) {
    SCOPED_TRACE(c.mod);
    EXPECT_EQ(key_modifiers(c.mod), (KeyModifiers{c.state, c.keys}));
  }
}

TEST(KeyMap, LogicalKeys) {
  LogicalKey a = logical_key(SDLK_a, SDL_SCANCODE_A);
  EXPECT_EQ(a.kind, LogicalKey::Kind::Character);
  ASSERT_TRUE(a.text);
  EXPECT_EQ(*a.text, "a");
  // A layout key of another script: its text in UTF-8, whatever physical key it sits on.
  LogicalKey e = logical_key(0xE9, SDL_SCANCODE_2);
  ASSERT_TRUE(e.text);
  EXPECT_EQ(*e.text, "\xC3\xA9");

  struct Case {
    SDL_Keycode keycode;
    SDL_Scancode scancode;
    LogicalKey::Kind kind;
    uint32_t value;
  };
  for (Case c : {Case{SDLK_RETURN, SDL_SCANCODE_RETURN, LogicalKey::Kind::Named, 57},
                 Case{SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, LogicalKey::Kind::Named, 114},
                 Case{SDLK_DELETE, SDL_SCANCODE_DELETE, LogicalKey::Kind::Named, 72},
                 Case{SDLK_LEFT, SDL_SCANCODE_LEFT, LogicalKey::Kind::Named, 80},
                 Case{SDLK_F13, SDL_SCANCODE_F13, LogicalKey::Kind::Unidentified, uint32_t(SDLK_F13)},
                 Case{SDLK_UNKNOWN, SDL_SCANCODE_A, LogicalKey::Kind::Unidentified, 0}}) {
    SCOPED_TRACE(c.keycode);
    LogicalKey k = logical_key(c.keycode, c.scancode);
    EXPECT_EQ(k.kind, c.kind);
    EXPECT_EQ(k.value, c.value);
    EXPECT_FALSE(k.text);
  }
}

}  // namespace
}  // namespace kgui
