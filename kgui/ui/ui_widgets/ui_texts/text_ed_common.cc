/*
 * Edits one line of text for a field reached through `f`, with the text, caret, selection, scroll
 * and undo history kept in `s`. Offsets are bytes; `caret_pos`, `trans_p` and rectangles are
 * logical units, while the shaped line works in device pixels, so positions cross over by `scale`.
 * Insertions and deletions are recorded before the text changes, because the record copies the
 * bytes being removed. They then finish in set_caret, which lays out the caret and scroll and,
 * with focus, tells the field and asks enclosing views to reveal it. The free functions at the end
 * exchange text with the clipboard.
 */
#include "kgui/ui/ui_widgets/ui_texts/text_ed_common.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "kgui/app_event/app_event.h"
#include "kgui/app_event/post_app_event.h"
#include "kgui/app_utils/error_report.h"
#include "kgui/clipboard/clipboard.h"
#include "kgui/clipboard/clipboard_holder.h"
#include "kgui/text/i_text_edit/i_text_edit.h"
#include "kgui/text/tools/unicode_tools.h"
#include "kgui/timer/ui_timer.h"
#include "kgui/ui/ui_context/caret_blink.h"
#include "kgui/ui/widget_event.h"

namespace kgui {
namespace {

constexpr uint64_t kEnsureVisibleUs = 50'000;
constexpr uint64_t kCaretShowUs = 500'000;

// Rounds in device pixels and converts back: 10.3 at scale 2 is 20.6, rounds to 21 and gives 10.5.
float snap_to_pixel(float v, float scale) { return std::round(v * scale) / scale; }

// Drops U+000A, U+000D, U+2028 and U+2029; tabs and everything else stay.
std::string without_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r') continue;
    // U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9 in UTF-8. Adding 2 here and 1 in the
    // loop header skips all three; a sequence cut short by the end of the text is kept as it is.
    if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
        (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

// Up to the next character boundary (a continuation byte is never a start), within the text.
uint32_t ceil_boundary(std::string_view text, uint32_t pos) {
  pos = std::min(pos, len32(text));
  while (pos < text.size() && (static_cast<uint8_t>(text[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

}  // namespace

Rect TextEdCommon::content_rect() const {
  const Rect r = f.placed_rect();
  const FieldPadding p = f.padding();
  const float x0 = r.left + p.left, y0 = r.top + p.top, x1 = r.right - p.right, y1 = r.bottom - p.bottom;
  // Padding wider than the field would turn the rectangle inside out, so the edges are sorted. A
  // field from 0 to 10 with 8 on both sides gives 8 and 2, returned as 2 to 8.
  return {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
}

Rect clear_button_square(Rect content, float scale) {
  // The square's side is 0.9 of the content height, centred half a height in from the right edge.
  // With height 20 and right edge 100 the centre is 90 and the square spans 81 to 99 before
  // snapping.
  const float h = content.bottom - content.top;
  const float cx = content.right - h / 2, middle = (content.top + content.bottom) / 2;
  return Rect{snap_to_pixel(cx - 0.45f * h, scale), snap_to_pixel(middle - 0.45f * h, scale),
              snap_to_pixel(cx + 0.45f * h, scale), snap_to_pixel(middle + 0.45f * h, scale)};
}

Rect TextEdCommon::line_rect(float scale) const {
  Rect r = content_rect();
  // The text ends 2 units before the button's square. The max keeps the width from going negative
  // in a narrow field, which layout_caret relies on.
  if (f.clear_button_shown()) r.right = std::max(r.left, clear_button_square(r, scale).left - 2);
  return r;
}

void TextEdCommon::ensure_focus() {
  const uint16_t status = f.node().status();
  if ((status & UiNodeStatus::FOCUSED) != 0) return;
  // Until the flag is set again, set_caret only stores and lays out the caret, without notifying
  // the field. A request already pending is not repeated.
  s.st &= static_cast<uint8_t>(~kEdFocused);
  if ((status & UiNodeStatus::FOCUS_REQUEST) == 0) f.node().request_focus();
}

void TextEdCommon::end_selection() {
  if (!s.selection) return;
  s.selection.reset();
  f.hide_handles();
  f.node().mark_dirty(false);
}

void TextEdCommon::move_caret_to_x(std::optional<float> x, UiContext& ctx) {
  s.his.commit();
  s.marked_len = 0;
  ensure_focus();
  f.sync_ime_cursor_rect(ctx);
  uint32_t pos = s.caret;
  if (x) {
    // Takes a window x to the shaped line's device pixels: remove the text's left edge, add the
    // scrolled distance, then scale. With the edge at 10, scroll 30 and scale 2, x = 50 becomes
    // 140.
    const float line_x = (*x - (f.placed_rect().left + f.padding().left) + s.trans_p) * scale(ctx);
    pos = s.ed.index_at_x(line_x).pos;
  }
  end_selection();
  set_caret(pos, ctx);
}

void TextEdCommon::set_caret(uint32_t pos, UiContext& ctx) {
  s.caret = pos;
  const float old = s.caret_pos;
  s.caret_pos = s.ed.x_of_index(pos) / scale(ctx);
  layout_caret(ctx);
  if ((s.st & kEdFocused) == 0) return;
  const uint64_t now = ui_clock_now();
  s.caret_ensure_visible_until = now + kEnsureVisibleUs;
  // The caret is forced visible only when its x changed, so repeated calls at the same place do
  // not hold off the blink.
  if (s.caret_pos != old) {
    s.st |= kEdCaretShown;
    s.caret_switch = now + kCaretShowUs;
  }
  const std::string_view text = s.ed.text;
  f.sync_text_before_caret(text.substr(0, std::min<size_t>(s.caret, text.size())), s.marked_len);
  f.sync_ime_cursor_rect(ctx);
}

void TextEdCommon::layout_caret(UiContext& ctx) {
  const float sc = scale(ctx);
  const Rect content = line_rect(sc);
  const float usable_right = content.right;
  const float usable_w = usable_right - content.left;
  const float old_trans = s.trans_p;

  // A scrolled line never leaves empty space at its right end.
  const float line_w = s.ed.shape_res.meta.total_width / sc;
  if (s.trans_p != 0 && line_w - s.trans_p < usable_w)
    s.trans_p = std::max(0.0f, s.trans_p - (usable_w - (line_w - s.trans_p)));

  // Keep the caret's centre within [content left, usable right].
  const float centre = content.left + s.caret_pos - s.trans_p;
  // Done after the gap is closed, so the caret's visibility has the last word. At most one of the
  // two applies, since line_rect never returns a right edge left of its left edge.
  if (centre < content.left) s.trans_p -= content.left - centre;
  if (centre > usable_right) s.trans_p += centre - usable_right;

  const float font = f.font_size();
  const float half_leading = (f.line_height_ratio() - 1) / 2 * font;
  const float width = caret_width_px(font * sc) / sc;
  Rect caret;
  // Only the left edge is snapped; the right is derived from it, so rounding cannot change the
  // caret's width.
  caret.left = snap_to_pixel(content.left + s.caret_pos - s.trans_p - width / 2, sc);
  caret.top = snap_to_pixel(content.top + half_leading, sc);
  caret.right = caret.left + width;
  caret.bottom = caret.top + font;
  // A line box taller than the content box: the reported rectangle moves up by the overhang.
  const float overhang = caret.top - half_leading + font * f.line_height_ratio() - content.bottom;
  // With content from 0 to 24, font 20 and ratio 1.5, the line box is 30 tall and overhangs by 6,
  // so a caret at 5 to 25 moves to -1 to 19.
  if (overhang > 0) {
    caret.top -= overhang;
    caret.bottom -= overhang;
  }
  s.caret_rect = caret;

  // Selection rectangles depend on the scroll, so they are rebuilt whenever it changes.
  if (s.trans_p != old_trans) {
    f.update_selection_rects(ctx);
    f.node().mark_dirty(false);
  }
  if ((s.st & kEdFocused) == 0) return;
  // The input method's cursor area is the field's to post (sync_ime_cursor_rect): a field may not want one.
  const RectF area{caret.left, caret.top, caret.right - caret.left, caret.bottom - caret.top};
  // Scrolling an enclosing view keeps a margin around the caret.
  const float grow = std::max(area.height / 2, 16.0f);
  const RectF wide{area.x - grow, area.y - grow, area.width + 2 * grow, area.height + 2 * grow};
  post_app_event(ev::NodeEvent{std::make_shared<UiNode>(f.node()), NodeEventData{NodeRequest::kReveal, wide}});
}

// Replaces the selection if there is one, else inserts at the caret. Empty text with a selection
// is how delete_step and cut_selection remove it. In "hello" with the ends at 1 and 4, typing "XY"
// removes "ell", leaves "hXYo" and puts the caret at 3.
void TextEdCommon::insert_text(std::string_view text, UiContext& ctx) {
  const std::string typed = without_line_breaks(text);
  const TextCaretState before{s.caret, s.selection};
  uint32_t pos = s.caret, removed_end = s.caret;
  if (s.selection) {
    pos = std::min(*s.selection, s.caret);
    removed_end = std::max(*s.selection, s.caret);
    s.his.record(edit::Replace{s.ed.text.substr(pos, removed_end - pos), typed, pos}, before);
  } else if (!typed.empty()) {
    s.his.record(edit::Insert{typed, pos}, before);
  } else {
    s.his.commit();
  }
  if (removed_end != pos || !typed.empty()) {
    replace_byte_range(s.ed.text, pos, removed_end, typed);
    s.ed.shape();
  }
  end_selection();
  set_caret(pos + len32(typed), ctx);
  f.notify_edit();
}

// Must run before the range is removed, as it copies those bytes out of the text.
void TextEdCommon::record_delete(uint32_t start, uint32_t end) {
  if (start == end) {
    s.his.commit();
    return;
  }
  s.his.record(edit::Delete{s.ed.text.substr(start, end - start), start}, {s.caret, s.selection});
}

void TextEdCommon::delete_to(uint32_t pos, UiContext& ctx) {
  end_selection();
  if (pos == s.caret) return;
  const uint32_t lo = std::min(pos, s.caret), hi = std::max(pos, s.caret);
  record_delete(lo, hi);
  s.ed.delete_range(lo, hi);
  set_caret(lo, ctx);
  f.notify_edit();
}

void TextEdCommon::delete_step(bool forward, bool by_word, UiContext& ctx) {
  // A selection is removed whole, whatever the direction or word setting.
  if (s.selection) {
    insert_text({}, ctx);
    return;
  }
  delete_to(
      forward ? forward_delete_end(s.ed.text, s.caret, by_word) : backward_delete_start(s.ed.text, s.caret, by_word),
      ctx);
}

void TextEdCommon::delete_all(UiContext& ctx) {
  end_selection();
  const uint32_t n = len32(s.ed.text);
  if (n == 0) return;
  record_delete(0, n);
  s.ed.delete_range(0, n);
  set_caret(0, ctx);
  f.notify_edit();
}

void TextEdCommon::select_to(bool show_handles, uint32_t anchor, uint32_t caret, UiContext& ctx) {
  end_selection();
  set_caret(anchor, ctx);
  s.his.commit();
  s.marked_len = 0;
  s.selection = anchor;
  // The caret is the moving end and is placed last, so the final scroll shows it rather than the
  // anchor.
  set_caret(caret, ctx);
  f.update_selection_rects(ctx);
  f.node().schedule_render();
  if (show_handles) place_handles(ctx);
}

// Needs a selection, since it is dereferenced without a check; select_to sets one first.
void TextEdCommon::place_handles(const UiContext& ctx) {
  // One bar 2 units wide across the line box at each end.
  const Rect content = content_rect();
  const float top = content.top, bottom = content.top + f.font_size() * f.line_height_ratio();
  const float sc = scale(ctx);
  auto bar = [&](uint32_t pos) {
    const float x = content.left + s.ed.x_of_index(pos) / sc - s.trans_p;
    return Rect{x - 1, top, x + 1, bottom};
  };
  f.show_handles(bar(*s.selection), bar(s.caret));
}

void TextEdCommon::select_all(UiContext& ctx) {
  if (s.ed.text.empty()) return;
  select_to(false, 0, len32(s.ed.text), ctx);
}

bool TextEdCommon::copy_selection() {
  s.his.commit();
  if (!s.selection) return false;
  return copy_to_clipboard({std::string(char_range_slice(s.ed.text, s.caret, *s.selection)), f.node()});
}

void TextEdCommon::cut_selection(UiContext& ctx) {
  // The text is removed only if the copy reports true, so without a selection, or after a failed
  // write on the main thread, it stays.
  if (copy_selection()) insert_text({}, ctx);
}

void TextEdCommon::paste(UiContext& ctx) {
  s.his.commit();
  std::optional<std::string> text = paste_from_clipboard(f.node());
  // A failed or empty read leaves the text and the selection alone.
  if (text && !text->empty()) insert_text(*text, ctx);
}

void TextEdCommon::undo(UiContext& ctx) {
  const TextEditRecord* r = s.his.undo(s.ed.text);
  if (r == nullptr) return;
  // Copied out so that nothing below depends on the history's pointer. Reshaping comes before
  // set_caret, which measures the caret's x on the shaped line.
  const TextCaretState before = r->before;
  s.ed.shape();
  s.marked_len = 0;
  s.selection = before.selection;
  set_caret(before.caret, ctx);
  f.update_selection_rects(ctx);
  f.notify_edit();
}

void TextEdCommon::redo(UiContext& ctx) {
  const std::optional<uint32_t> caret = s.his.redo(s.ed.text);
  if (!caret) return;
  s.ed.shape();
  s.marked_len = 0;
  // Unlike undo, which brings back the recorded selection, redo leaves just a caret.
  end_selection();
  set_caret(*caret, ctx);
  f.update_selection_rects(ctx);
  f.notify_edit();
}

std::optional<std::string> TextEdCommon::take_new_text() {
  if (!s.new_text) return std::nullopt;
  end_selection();
  // Recorded while the old text is still in place, so that one undo can bring it back whole.
  s.his.record(edit::Replace{s.ed.text, *s.new_text, 0}, {s.caret, std::nullopt});
  after_text_set();
  std::optional<std::string> text = std::move(s.new_text);
  // Moving from an optional leaves it engaged, so without the reset the same text would count as
  // new again.
  s.new_text.reset();
  return text;
}

void TextEdCommon::after_text_set() {
  s.st |= kEdTextSet;
  const std::string_view text = s.ed.text;
  s.caret = len32(text);
  if (s.selection) s.selection = ceil_boundary(text, *s.selection);
  f.notify_change(TextChangeOrigin::Outside);
}

void TextEdCommon::apply_new_text() {
  std::optional<std::string> text = take_new_text();
  if (!text) return;
  s.ed.text = std::move(*text);
  s.ed.shape();
  after_text_set();
}

bool copy_to_clipboard(ClipboardRequest request) {
  if (!clipboard_installed() || !is_main_thread()) {
    const bool usable = clipboard_installed();
    Clipboard::connect(std::move(request));  // reports when unusable, else runs on the main thread
    // True here means only that the request was handed over; a later failure does not reach this
    // caller.
    return usable;
  }
  auto done = Clipboard::set_text(request);
  if (!done) report_error(request.node, "Operation failed", done.error());
  return done.has_value();
}

std::optional<std::string> paste_from_clipboard(const UiNode& node) {
  if (!clipboard_installed()) {
    report_error(node, "Cannot connect to clipboard", "Clipboard has not been inited");
    return std::nullopt;
  }
  char* got = nullptr;
  {
    // X11 may block in the read; the lock is held for it and nothing else.
    std::lock_guard lock(clipboard_holder().write_mu);
    got = SDL_GetClipboardText();
  }
  if (got == nullptr) {
    report_error(node, "Operation failed", SDL_GetError());
    return std::nullopt;
  }
  // SDL allocated the buffer, so it is copied and then released with SDL_free.
  std::string text(got);
  SDL_free(got);
  return text;
}

}  // namespace kgui
