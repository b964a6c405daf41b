/*
 * Records text edits as steps and applies them backwards or forwards to a string. The newest
 * insertion or deletion waits in `merging`, outside `ops`, where record() may extend it; commit()
 * appends it and advances `tail`, the border between applied and redoable records. undo() and
 * redo() commit first, then move `tail` by one across the record they apply. While `merging` is
 * set, `tail` equals `ops.size()`, because record() erases the redoable records before setting it.
 */
#include "kgui/text/text_edit_history/text_edit_history.h"

#include <algorithm>

#include <unicode/utf8.h>

#include "kgui/text/text_line/text_line.h"
#include "kgui/text/tools/unicode_tools.h"

namespace kgui {
namespace {

template <class F>
bool all_chars(std::string_view text, F f) {
  for (int32_t i = 0, n = static_cast<int32_t>(text.size()); i < n;) {
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    if (!f(static_cast<char32_t>(c < 0 ? 0xFFFD : c))) return false;
  }
  return true;
}

// The text must not be empty: U8_NEXT reads a byte before it compares the index with the length.
char32_t first_char(std::string_view text) {
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(text.data(), i, static_cast<int32_t>(text.size()), c);
  return static_cast<char32_t>(c < 0 ? 0xFFFD : c);
}

// Merges a new insertion or deletion into the pending one when it continues it.
bool merge(TextEditOp& pending, const TextEditOp& op) {
  // The new text has to start where the pending one ends: "h" at 0 can take "i" at 1, but not "i"
  // at 0.
  if (auto* p = std::get_if<edit::Insert>(&pending)) {
    const auto* n = std::get_if<edit::Insert>(&op);
    if (n == nullptr || n->pos != p->pos + len32(p->text) || !may_merge_insert(n->text, p->text)) return false;
    p->text += n->text;
    return true;
  }
  auto* p = std::get_if<edit::Delete>(&pending);
  const auto* n = std::get_if<edit::Delete>(&op);
  if (p == nullptr || n == nullptr) return false;
  if (n->pos == p->pos) {  // forward deletion at the same place
    p->text += n->text;
    return true;
  }
  // Deleting "f" at 5 and then "e" at 4 gives 4 + 1 == 5, so the pending record becomes "ef" at 4.
  if (n->pos + len32(n->text) == p->pos) {  // backspace just before it
    p->pos = n->pos;
    p->text.insert(0, n->text);
    return true;
  }
  return false;
}

}  // namespace

bool may_merge_insert(std::string_view text, std::string_view pending) {
  if (text.empty()) return false;
  // White space joins the word before it, but a letter after it differs in script from the pending
  // space, so "hello world" splits after "hello ".
  if (!all_chars(text, [](char32_t c) { return !is_white_space(c); })) return true;
  const UScriptCode first = script_of(first_char(text));
  auto same = [first](char32_t c) { return script_of(c) == first; };
  return all_chars(text, same) && all_chars(pending, same);
}

void undo_on(const TextEditOp& op, std::string& text) {
  std::visit(
      [&](const auto& o) {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, edit::Insert>) {
          replace_byte_range(text, o.pos, o.pos + len32(o.text), {});
        } else if constexpr (std::is_same_v<T, edit::Delete>) {
          replace_byte_range(text, o.pos, o.pos, o.text);
        } else {
          // The string holds `text` at this point, so its length, not that of `old`, bounds the
          // range to put back.
          replace_byte_range(text, o.pos, o.pos + len32(o.text), o.old);
        }
      },
      op);
}

uint32_t redo_on(const TextEditOp& op, std::string& text) {
  return std::visit(
      [&](const auto& o) -> uint32_t {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, edit::Insert>) {
          replace_byte_range(text, o.pos, o.pos, o.text);
          return o.pos + len32(o.text);
        } else if constexpr (std::is_same_v<T, edit::Delete>) {
          replace_byte_range(text, o.pos, o.pos + len32(o.text), {});
          return o.pos;
        } else {
          replace_byte_range(text, o.pos, o.pos + len32(o.old), o.text);
          return o.pos + len32(o.text);
        }
      },
      op);
}

void TextEditHistory::record(TextEditOp op, TextCaretState before) {
  // A merge leaves the pending `before` alone, so undo returns to the caret from which the run
  // began.
  if (merging && merge(merging->op, op)) return;
  commit();
  // Leaves one place for the new record; the test for 0 keeps the unsigned subtraction from
  // wrapping.
  const size_t keep = limit == 0 ? 0 : limit - 1;
  while (ops.size() > keep) {
    ops.pop_front();
    if (tail > 0) --tail;
  }
  ops.erase(ops.begin() + static_cast<std::ptrdiff_t>(tail), ops.end());
  TextEditRecord r{std::move(op), before};
  if (std::holds_alternative<edit::Replace>(r.op)) {
    ops.push_back(std::move(r));
    ++tail;
  } else {
    merging = std::move(r);
  }
}

void TextEditHistory::commit() {
  if (!merging) return;
  ops.push_back(std::move(*merging));
  merging.reset();
  ++tail;
}

const TextEditRecord* TextEditHistory::undo(std::string& text) {
  commit();
  if (tail == 0) return nullptr;
  --tail;
  undo_on(ops[tail].op, text);
  return &ops[tail];
}

std::optional<uint32_t> TextEditHistory::redo(std::string& text) {
  commit();
  if (tail == ops.size()) return std::nullopt;
  return redo_on(ops[tail++].op, text);
}

// A pending record is outside `ops`, so it survives this and the next commit() appends it.
void TextEditHistory::truncate(size_t length) {
  while (ops.size() > length) ops.pop_back();
  // Only dropped applied records lower the count: a dropped redoable one leaves every applied record undoable.
  tail = std::min(tail, ops.size());
}

}  // namespace kgui
