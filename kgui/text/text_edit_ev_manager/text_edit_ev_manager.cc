/*
 * Turns a key press or a recognised gesture into one edit command, and leading control characters
 * into a list of them. Keys go through a switch on the physical key, where the movement keys share
 * helpers that read the modifier bits; gestures are told apart by their type; typed text is
 * scanned up to the first ordinary character. Input that matches no binding gives kNone rather
 * than an error. For gestures the focus answer is separate from the command, so kNone can still
 * come with a request for focus.
 */
#include "kgui/text/text_edit_ev_manager/text_edit_ev_manager.h"

#include <type_traits>

namespace kgui {
namespace {

using CmdKind = TextEditCmdKind;
using D = CaretDirection;

// Fields the kind doesn't use keep fixed values, because the defaulted == of TextEditCmd compares
// all of them.
TextEditCmd cmd(CmdKind kind, bool flag = false) { return {kind, {}, D::Right, flag}; }
TextEditCmd move(bool select, D dir, bool unit) {
  return {select ? CmdKind::SelectMove : CmdKind::Move, {}, dir, unit};
}
TextEditCmd at(CmdKind kind, PointF p) { return {kind, p, D::Right, false}; }
const TextEditCmd kNone = cmd(CmdKind::None);

// End and Home: Control chooses the unit; of Super, Alt and Shift only Shift may be set.
TextEditCmd line_end(uint32_t m, D dir) {
  // Control is left out of the mask so that it can join Shift: Shift+Control+End selects with the
  // unit flag set, while Alt+Shift+End leaves two bits in s and gives kNone.
  const uint32_t s = m & (kModSuper | kModAlt | kModShift);
  if (s != 0 && s != kModShift) return kNone;
  return move(s == kModShift, dir, (m & kModControl) != 0);
}

// Arrows: with Super to an end (Shift alone among Shift, Control and Alt selects); without, one step where
// of the `checked` bits only Shift may be set.
TextEditCmd arrow(uint32_t m, D with_super, bool super_unit, D dir, uint32_t checked, bool by_word) {
  // Super is tested first, so extra modifiers beside it don't cancel the move, they only stop it
  // from selecting: Super+Shift+Alt+Down moves to the end without a selection.
  if ((m & kModSuper) != 0) {
    return move((m & (kModShift | kModControl | kModAlt)) == kModShift, with_super, super_unit);
  }
  // Left and Right leave Alt out of `checked` because it means by word there, so Alt+Shift+Left
  // selects a word; Up and Down include it, so Alt+Up gives kNone.
  const uint32_t s = m & checked;
  if (s != 0 && s != kModShift) return kNone;
  return move(s == kModShift, dir, by_word);
}

}  // namespace

TextEditCmd shortcut_from_key_event(const KeyboardEvent& key) {
  if (key.state != KeyState::Pressed) return kNone;
  const std::optional<KeyCode> code = key.physical.code();
  // The number is tested before the switch, so a new binding for a code outside 15 to 114 has no
  // effect until these bounds change too.
  if (!code || static_cast<uint32_t>(*code) < 15 || static_cast<uint32_t>(*code) > 114) return kNone;
  const uint32_t m = key.modifiers.state;
  // super_only compares the whole word, so one more bit of any kind turns those bindings off.
  const bool super_only = m == kModSuper, shift = (m & kModShift) != 0, alt = (m & kModAlt) != 0;
  auto if_super = [&](CmdKind kind) { return super_only ? cmd(kind) : kNone; };
  switch (*code) {
    case KeyCode::Equal: return super_only ? cmd(CmdKind::Zoom, true) : kNone;
    case KeyCode::KeyA: return if_super(CmdKind::SelectAll);
    case KeyCode::KeyC: return if_super(CmdKind::Copy);
    // D and H accept other modifiers beside Control; K below needs Control alone.
    case KeyCode::KeyD: return (m & kModControl) != 0 ? cmd(CmdKind::DeleteForward) : kNone;
    case KeyCode::KeyF: return if_super(CmdKind::SuperF);
    case KeyCode::KeyH: return (m & kModControl) != 0 ? cmd(CmdKind::DeleteBackward) : kNone;
    case KeyCode::KeyK: return m == kModControl ? cmd(CmdKind::DeleteToLineEnd) : kNone;
    case KeyCode::KeyO: return if_super(CmdKind::SuperO);
    case KeyCode::KeyP: return if_super(CmdKind::SuperP);
    case KeyCode::KeyQ: return if_super(CmdKind::SuperQ);
    // S and Z test only the Super bit, since Shift chooses between their two commands; Super+Alt+S
    // is still SuperS.
    case KeyCode::KeyS: return (m & kModSuper) != 0 ? cmd(shift ? CmdKind::SuperShiftS : CmdKind::SuperS) : kNone;
    case KeyCode::KeyV: return if_super(CmdKind::Paste);
    case KeyCode::KeyX: return if_super(CmdKind::Cut);
    case KeyCode::KeyZ: return (m & kModSuper) != 0 ? cmd(shift ? CmdKind::Redo : CmdKind::Undo) : kNone;
    case KeyCode::Minus: return super_only ? cmd(CmdKind::Zoom, false) : kNone;
    case KeyCode::Backspace: return cmd(CmdKind::DeleteBackward, alt);
    case KeyCode::Enter: return cmd(CmdKind::Enter);
    case KeyCode::Tab: return m == 0 ? cmd(CmdKind::Tab) : kNone;
    // Delete goes by word only with Alt alone, unlike Backspace, which tests just the Alt bit:
    // Alt+Shift+Delete has the flag off.
    case KeyCode::Delete: return cmd(CmdKind::DeleteForward, m == kModAlt);
    case KeyCode::End: return line_end(m, D::End);
    case KeyCode::Home: return line_end(m, D::Start);
    case KeyCode::PageDown:
    case KeyCode::PageUp: {
      const D dir = *code == KeyCode::PageDown ? D::PageDown : D::PageUp;
      return m == 0 || m == kModShift ? move(m == kModShift, dir, false) : kNone;
    }
    case KeyCode::ArrowDown: return arrow(m, D::End, false, D::Down, kModShift | kModControl | kModAlt, false);
    case KeyCode::ArrowUp: return arrow(m, D::Start, false, D::Up, kModShift | kModControl | kModAlt, false);
    case KeyCode::ArrowLeft: return arrow(m, D::Start, true, D::Left, kModShift | kModControl, alt);
    case KeyCode::ArrowRight: return arrow(m, D::End, true, D::Right, kModShift | kModControl, alt);
    case KeyCode::Escape: return cmd(CmdKind::Escape);
    default: return kNone;
  }
}

std::pair<TextEditCmd, bool> TextEditEvManager::on_pointer(const RecognizedGesture& gesture, uint32_t m) {
  const bool touch = gesture.device_ty == kTouchDevice;
  const bool shift = (m & kModShift) != 0;
  // Tap and DoubleTap on a touch screen: Shift extends, no modifier does `plain`, others nothing.
  auto touch_tap = [&](PointF pos, CmdKind plain) -> std::pair<TextEditCmd, bool> {
    // A tap from another device gives no command here because its RawTap already placed the caret,
    // but it still asks for focus.
    if (!touch) return {kNone, true};
    if (shift) return {at(CmdKind::ExtendTo, pos), true};
    return {m == 0 ? at(plain, pos) : kNone, true};
  };
  // The branch is chosen by the gesture's type, and a type not named falls to the last one: no
  // command and no focus.
  return std::visit(
      [&](const auto& g) -> std::pair<TextEditCmd, bool> {
        using G = std::decay_t<decltype(g)>;
        if constexpr (std::is_same_v<G, gesture::RawTap>) {
          if (touch) return {kNone, true};
          // Shift is tested before the m != 0 check, so Shift with other modifiers still extends.
          if (shift) return {at(CmdKind::ExtendTo, g.pos), true};
          if (m != 0) return {kNone, true};
          constexpr CmdKind kByTaps[] = {CmdKind::CaretAt, CmdKind::WordAt, CmdKind::ParagraphAt};
          // The remainder makes a fourth tap start over: tap_idx 3 gives 0, the caret again.
          return {at(kByTaps[g.tap_idx % 3], g.pos), true};
        } else if constexpr (std::is_same_v<G, gesture::RawDragStart>) {
          // front() and back() are undefined on an empty list, so both drag branches test for it.
          // The start takes the first sample and ignores modifiers; the drag takes the last.
          if (g.samples.empty()) return {kNone, false};
          return {at(CmdKind::CaretAt, g.samples.front().position), false};
        } else if constexpr (std::is_same_v<G, gesture::RawDrag>) {
          if (m != 0 || g.samples.empty()) return {kNone, false};
          return {at(CmdKind::DragTo, g.samples.back().position), false};
        } else if constexpr (std::is_same_v<G, gesture::RawDragEnd>) {
          return {at(CmdKind::ExtendTo, g.pos), false};  // the drag ends where the pointer is
        } else if constexpr (std::is_same_v<G, gesture::Tap>) {
          return touch_tap(g.pos, CmdKind::CaretAt);
        } else if constexpr (std::is_same_v<G, gesture::DoubleTap>) {
          return touch_tap(g.pos, CmdKind::WordAt);
        } else if constexpr (std::is_same_v<G, gesture::LongTap>) {
          return {touch ? at(CmdKind::LongPressAt, g.pos) : kNone, true};
        } else {
          return {kNone, false};
        }
      },
      gesture.ty);
}

ControlSplit split_input_control_chars(std::string_view text) {
  ControlSplit out;
  size_t i = 0;
  for (; i < text.size(); ++i) {
    switch (text[i]) {
      case '\x08': out.cmds.push_back(cmd(CmdKind::DeleteBackward)); continue;
      case '\t': out.cmds.push_back(cmd(CmdKind::Tab)); continue;
      case '\n': out.cmds.push_back(cmd(CmdKind::Enter)); continue;
      case '\x7F': out.cmds.push_back(cmd(CmdKind::DeleteForward)); continue;
      default: break;
    }
    // Only the default case gets here, as the others continue the loop, so i stays at the first
    // ordinary character.
    break;
  }
  // rest is a view into the caller's text and must not outlive it. For "\tabc" i is 1 and rest is
  // "abc"; when the commands use up the text it stays nullopt.
  if (i < text.size()) out.rest = text.substr(i);
  return out;
}

}  // namespace kgui
