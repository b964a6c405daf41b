#pragma once

// TextEditHistory: the undo history of a single-line text. Each edit is recorded with the caret and selection
// it started from; typing runs and deletion runs merge into one step until something commits them (every caret
// move, selection change, copy, cut, paste, undo and redo of the field commits first); an edit after an undo
// drops what could have been redone; at most `limit` steps are kept.
//
//   TextEditHistory his;
//   his.record(edit::Insert{"h", 0}, {0, std::nullopt});
//   his.record(edit::Insert{"i", 1}, {1, std::nullopt});   // merged: one step "hi"
//   if (const TextEditRecord* r = his.undo(line.text)) { line.shape(); /* restore r->before */ }
//   if (auto caret = his.redo(line.text)) { line.shape(); /* caret at *caret, no selection */ }
//
// Undo and redo apply the operation to the text they are given, which must be the text the history recorded
// against; positions are byte offsets. Main thread (the field's).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kgui {

namespace edit {
struct Insert {
  std::string text;
  uint32_t pos = 0;
  friend bool operator==(const Insert&, const Insert&) = default;
};
// `old` started at `pos` and was replaced by `text`.
struct Replace {
  std::string old;
  std::string text;
  uint32_t pos = 0;
  friend bool operator==(const Replace&, const Replace&) = default;
};
struct Delete {
  std::string text;
  uint32_t pos = 0;
  friend bool operator==(const Delete&, const Delete&) = default;
};
}  // namespace edit

using TextEditOp = std::variant<edit::Insert, edit::Replace, edit::Delete>;

// Applies an operation backwards to `text`.
void undo_on(const TextEditOp& op, std::string& text);
// Applies it forwards; answers the caret after it (the end of what was inserted, or where text was removed).
uint32_t redo_on(const TextEditOp& op, std::string& text);

// The caret and the selection anchor.
struct TextCaretState {
  uint32_t caret = 0;
  std::optional<uint32_t> selection;
  friend bool operator==(const TextCaretState&, const TextCaretState&) = default;
};

struct TextEditRecord {
  TextEditOp op;
  TextCaretState before;
};

// Whether a typed text may join the pending typed text: never when empty, always when it holds white space,
// else only when every character of both is of the new text's first character's script.
bool may_merge_insert(std::string_view text, std::string_view pending);

class TextEditHistory {
 public:
  size_t limit = 512;
  // The last insertion or deletion, while later ones may still merge into it.
  std::optional<TextEditRecord> merging;
  // Committed records, oldest first; those before `tail` are applied (undoable), the rest redoable.
  std::deque<TextEditRecord> ops;
  size_t tail = 0;

  void record(TextEditOp op, TextCaretState before);
  void commit();
  // Commits, then undoes the newest applied record on `text`; null when there is none. The record (valid until
  // the next recording) holds the caret state to restore.
  const TextEditRecord* undo(std::string& text);
  // Commits, then redoes the oldest undone record on `text`; the caret after it, or none.
  std::optional<uint32_t> redo(std::string& text);
  // Drops the newest committed records until at most `length` remain. Undoable records that go take their
  // place in the applied count with them; the records left keep undoing what they did.
  void truncate(size_t length);
};

}  // namespace kgui
