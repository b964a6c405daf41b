/*
 * Checks the three mappers mainly through tables, where a row holds an input and the exact result
 * wanted. The comparison covers the whole command, so a wrong direction, flag or point fails as
 * well as a wrong kind. Small builders at the top make the expected commands and the events that
 * are fed in. The mappers are called directly, without a widget or a window, so a change to a
 * binding needs only its rows changed here.
 */
#include "kgui/text/text_edit_ev_manager/text_edit_ev_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kgui::text_edit_ev_manager_test {
namespace {

using K = TextEditCmdKind;
using D = CaretDirection;
using C = KeyCode;

// These are bits to be joined with |: Su | S is 0x800 | 0x004, so a failing row of the key table
// prints 0x804.
constexpr uint32_t S = kModShift, Ct = kModControl, A = kModAlt, Su = kModSuper;

// The empty point and D::Right must match what the mapper puts in fields the kind doesn't use, or
// equal commands would compare as different.
TextEditCmd c(K kind, bool flag = false) { return {kind, {}, D::Right, flag}; }
// `unit` is the command's flag, so mv(D::Left, true) is a word to the left and mv(D::End, true)
// the end of the paragraph.
TextEditCmd mv(D dir, bool unit = false) { return {K::Move, {}, dir, unit}; }
TextEditCmd sel(D dir, bool unit = false) { return {K::SelectMove, {}, dir, unit}; }
const TextEditCmd kNone = c(K::None);

// Both modifier words get the same value, though the mapper reads only `modifiers`; a row
// therefore can't show which of the two was used.
KeyboardEvent key(C code, uint32_t mods, KeyState state = KeyState::Pressed, bool repeat = false) {
  KeyboardEvent e;
  e.physical = PhysicalKey::from_code(code);
  e.modifiers.state = mods;
  e.pressed_modifiers.state = mods;
  e.state = state;
  e.repeat = repeat;
  return e;
}

// Beside the words that trigger a key, its rows try neighbouring ones to show what the binding
// tolerates: KeyK with Shift added gives kNone, while KeyD with Shift and Alt added still deletes.
TEST(TextEditKeysTest, TheKeyTable) {
  struct Row {
    C code;
    uint32_t mods;
    TextEditCmd want;
  };
  // Rows that look alike can differ on purpose. Alt+Shift keeps the word flag for Backspace but
  // drops it for Delete, and Control+Shift selects with End but gives kNone with ArrowRight.
  const Row rows[] = {
      {C::Equal, Su, c(K::Zoom, true)},
      {C::Equal, Su | S, kNone},
      {C::KeyA, Su, c(K::SelectAll)},
      {C::KeyA, Su | S, kNone},  // exact match required
      {C::KeyA, 0, kNone},
      {C::KeyC, Su, c(K::Copy)},
      {C::KeyC, Ct, kNone},
      {C::KeyD, Ct, c(K::DeleteForward)},
      {C::KeyD, Ct | S | A, c(K::DeleteForward)},
      {C::KeyD, Su, kNone},
      {C::KeyF, Su, c(K::SuperF)},
      {C::KeyH, Ct | S, c(K::DeleteBackward)},
      {C::KeyH, 0, kNone},
      {C::KeyK, Ct, c(K::DeleteToLineEnd)},
      {C::KeyK, Ct | S, kNone},
      {C::KeyO, Su, c(K::SuperO)},
      {C::KeyP, Su, c(K::SuperP)},
      {C::KeyQ, Su, c(K::SuperQ)},
      {C::KeyQ, Su | A, kNone},
      {C::KeyS, Su, c(K::SuperS)},
      {C::KeyS, Su | S, c(K::SuperShiftS)},
      {C::KeyS, Su | A, c(K::SuperS)},
      {C::KeyS, S, kNone},
      {C::KeyV, Su, c(K::Paste)},
      {C::KeyX, Su, c(K::Cut)},
      {C::KeyZ, Su, c(K::Undo)},
      {C::KeyZ, Su | S, c(K::Redo)},
      {C::KeyZ, Su | Ct, c(K::Undo)},
      {C::KeyZ, Ct, kNone},
      {C::Minus, Su, c(K::Zoom, false)},
      {C::Minus, 0, kNone},
      {C::Backspace, 0, c(K::DeleteBackward)},
      {C::Backspace, A, c(K::DeleteBackward, true)},
      {C::Backspace, A | S, c(K::DeleteBackward, true)},
      {C::Backspace, Su, c(K::DeleteBackward)},
      {C::Enter, 0, c(K::Enter)},
      {C::Enter, S, c(K::Enter)},
      {C::Tab, 0, c(K::Tab)},
      {C::Tab, S, kNone},
      {C::Delete, 0, c(K::DeleteForward)},
      {C::Delete, A, c(K::DeleteForward, true)},
      {C::Delete, A | S, c(K::DeleteForward, false)},
      {C::End, 0, mv(D::End)},
      {C::End, Ct, mv(D::End, true)},
      {C::End, S, sel(D::End)},
      {C::End, S | Ct, sel(D::End, true)},
      {C::End, Su, kNone},
      {C::End, A | S, kNone},
      {C::Home, 0, mv(D::Start)},
      {C::Home, S | Ct, sel(D::Start, true)},
      {C::Home, A, kNone},
      {C::PageDown, 0, mv(D::PageDown)},
      {C::PageDown, S, sel(D::PageDown)},
      {C::PageDown, Ct, kNone},
      {C::PageUp, 0, mv(D::PageUp)},
      {C::PageUp, S, sel(D::PageUp)},
      {C::PageUp, S | A, kNone},
      {C::ArrowDown, Su, mv(D::End)},
      {C::ArrowDown, Su | S, sel(D::End)},
      {C::ArrowDown, Su | S | A, mv(D::End)},
      {C::ArrowDown, 0, mv(D::Down)},
      {C::ArrowDown, S, sel(D::Down)},
      {C::ArrowDown, A, kNone},
      {C::ArrowLeft, Su, mv(D::Start, true)},
      {C::ArrowLeft, Su | S, sel(D::Start, true)},
      {C::ArrowLeft, Su | Ct, mv(D::Start, true)},
      {C::ArrowLeft, 0, mv(D::Left)},
      {C::ArrowLeft, S, sel(D::Left)},
      {C::ArrowLeft, A, mv(D::Left, true)},
      {C::ArrowLeft, A | S, sel(D::Left, true)},
      {C::ArrowLeft, Ct, kNone},
      {C::ArrowRight, Su, mv(D::End, true)},
      {C::ArrowRight, Su | S, sel(D::End, true)},
      {C::ArrowRight, 0, mv(D::Right)},
      {C::ArrowRight, A, mv(D::Right, true)},
      {C::ArrowRight, Ct | S, kNone},
      {C::ArrowUp, Su, mv(D::Start)},
      {C::ArrowUp, Su | S, sel(D::Start)},
      {C::ArrowUp, 0, mv(D::Up)},
      {C::ArrowUp, S, sel(D::Up)},
      {C::ArrowUp, Ct, kNone},
      {C::Escape, 0, c(K::Escape)},
      {C::Escape, Su | S | A | Ct, c(K::Escape)},
      {C::KeyB, Su, kNone},  // an unbound key
  };
  // EXPECT_EQ lets the loop go on after a failure, so one run reports all the rows that fail.
  // std::hex comes after the key's number, which therefore prints in decimal, and the modifiers in
  // hexadecimal.
  for (const Row& r : rows) {
    EXPECT_EQ(shortcut_from_key_event(key(r.code, r.mods)), r.want)
        << "key " << static_cast<int>(r.code) << " mods 0x" << std::hex << r.mods;
  }
}

// The kNone cases start from KeyZ with Super, which the key table maps to Undo, and spoil one
// condition each, so kNone can't come from a chord that was never bound.
TEST(TextEditKeysTest, OnlyPressesOfIdentifiedKeysInRange) {
  EXPECT_EQ(shortcut_from_key_event(key(C::KeyZ, Su, KeyState::Released)), kNone);
  // The same event is sent three times and must give the same move each time, so neither the
  // repeat flag nor an earlier call may change the answer.
  for (int i = 0; i < 3; ++i) {  // a held key repeats its press
    EXPECT_EQ(shortcut_from_key_event(key(C::ArrowRight, 0, KeyState::Pressed, true)), mv(D::Right));
  }
  KeyboardEvent native = key(C::KeyZ, Su);
  native.physical = PhysicalKey::native(44);  // the same number, but not a key code
  EXPECT_EQ(shortcut_from_key_event(native), kNone);
  // 14 is one below the lowest number the mapper accepts, so this pins the edge of the range; the
  // Super modifier stays set as in the bound chord.
  KeyboardEvent low = key(C::KeyZ, Su);
  low.physical = PhysicalKey{true, 14};  // below the table's range
  EXPECT_EQ(shortcut_from_key_event(low), kNone);
}

// The position here is apart from the point inside the gesture kind. The drag end row gives p here
// and r in the kind and wants r, which shows that the mapper reads the kind's point.
RecognizedGesture gesture(GestureKind ty, uint8_t device, PointF position = {}) { return {ty, 0, device, position}; }

TEST(TextEditPointerTest, ThePointerTable) {
  // The mapper only tells touch from everything else, so mouse and pad rows stand in for each
  // other; kTouch has to equal the toolkit's kTouchDevice.
  constexpr uint8_t kMouse = 0, kPad = 1, kTouch = 2;
  // The three points differ so that a result shows where it came from: with samples p then q, a
  // drag start must answer p, the first, and a drag q, the last.
  const PointF p{3, 4}, q{7, 8}, r{9, 1};
  const std::vector<DragSample> samples = {{p, 1}, {q, 2}};
  auto at = [](K kind, PointF pt) { return TextEditCmd{kind, pt, D::Right, false}; };
  struct Row {
    const char* name;
    RecognizedGesture g;
    uint32_t mods;
    TextEditCmd want;
    bool focus;
  };
  // The focus column is independent of the command: a mouse long tap wants kNone with focus, a
  // single tap kNone without it, and a drag a command without it.
  const Row rows[] = {
      {"click", gesture(gesture::RawTap{0, p}, kMouse), 0, at(K::CaretAt, p), true},
      {"double click", gesture(gesture::RawTap{1, p}, kMouse), 0, at(K::WordAt, p), true},
      {"triple tap on a pad", gesture(gesture::RawTap{2, p}, kPad), 0, at(K::ParagraphAt, p), true},
      {"a fourth click starts over", gesture(gesture::RawTap{3, p}, kMouse), 0, at(K::CaretAt, p), true},
      {"shift click", gesture(gesture::RawTap{1, p}, kMouse), S | Su, at(K::ExtendTo, p), true},
      {"other modifiers", gesture(gesture::RawTap{0, p}, kMouse), Su, kNone, true},
      {"raw tap on touch", gesture(gesture::RawTap{0, p}, kTouch), 0, kNone, true},
      {"drag start", gesture(gesture::RawDragStart{samples}, kTouch), Su, at(K::CaretAt, p), false},
      {"drag", gesture(gesture::RawDrag{samples}, kMouse), 0, at(K::DragTo, q), false},
      {"drag with a modifier", gesture(gesture::RawDrag{samples}, kMouse), S, kNone, false},
      {"drag end, posted at the press", gesture(gesture::RawDragEnd{r}, kMouse, p), S, at(K::ExtendTo, r), false},
      {"touch tap", gesture(gesture::Tap{p}, kTouch), 0, at(K::CaretAt, p), true},
      {"touch tap with shift", gesture(gesture::Tap{p}, kTouch), S, at(K::ExtendTo, p), true},
      {"touch tap with alt", gesture(gesture::Tap{p}, kTouch), A, kNone, true},
      {"touch double tap", gesture(gesture::DoubleTap{p}, kTouch), 0, at(K::WordAt, p), true},
      {"touch double tap with shift", gesture(gesture::DoubleTap{p}, kTouch), S, at(K::ExtendTo, p), true},
      {"long tap", gesture(gesture::LongTap{p}, kTouch), A, at(K::LongPressAt, p), true},
      {"mouse tap", gesture(gesture::Tap{p}, kMouse), 0, kNone, true},
      {"mouse double tap", gesture(gesture::DoubleTap{p}, kPad), 0, kNone, true},
      {"mouse long tap", gesture(gesture::LongTap{p}, kMouse), 0, kNone, true},
      {"button", gesture(gesture::MouseButton{}, kMouse), 0, kNone, false},
      {"single tap", gesture(gesture::SingleTap{p}, kTouch), 0, kNone, false},
      {"long tap end", gesture(gesture::LongTapEnd{p}, kTouch), 0, kNone, false},
  };
  // The pair is compared as one value, so a wrong focus answer fails the row even when the command
  // is right.
  for (const Row& row : rows) {
    EXPECT_EQ(TextEditEvManager::on_pointer(row.g, row.mods), std::pair(row.want, row.focus)) << row.name;
  }
}

TEST(TextEditTypedTextTest, LeadingControlCharactersBecomeCommandsInOrder) {
  const TextEditCmd back = c(K::DeleteBackward), fwd = c(K::DeleteForward);
  // The expected rest owns its characters, and its optional keeps "no text left" apart from an
  // empty string: "\b\b" wants nullopt, and a result holding "" would fail.
  struct Case {
    std::string text;
    std::vector<TextEditCmd> cmds;
    std::optional<std::string> rest;
  };
  // A hex escape in C++ takes in every hex digit that follows, so "\x7F" directly before letters
  // such as abc would be read as one larger number; here the backslash of \n ends it.
  const Case cases[] = {
      {"\b\b", {back, back}, std::nullopt},  // both backspaces count
      {"\tabc", {c(K::Tab)}, "abc"},
      {"\x7F\n", {fwd, c(K::Enter)}, std::nullopt},
      {"\rx", {}, "\rx"},  // a carriage return stays in the text
      {"a\b", {}, "a\b"},  // only leading ones
      {"", {}, std::nullopt},
  };
  for (const Case& cs : cases) {
    // The result's rest points into cs.text, which lives in the table and so outlasts the
    // comparisons below.
    const ControlSplit got = split_input_control_chars(cs.text);
    EXPECT_EQ(got.cmds, cs.cmds) << cs.text;
    EXPECT_EQ(got.rest, cs.rest) << cs.text;
  }
}

}  // namespace
}  // namespace kgui::text_edit_ev_manager_test
