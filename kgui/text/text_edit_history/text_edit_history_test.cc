/*
 * Checks the history by driving it through a small model of a text field and comparing text and
 * caret after undo and redo. Editor records an edit before changing its own string, so the history
 * and the string stay in step, and it restores the caret state that undo() or redo() hands back.
 * Table cases cover where steps split, truncation and the merge rule; the remaining tests follow
 * longer sequences through redo and the step limit.
 */
#include "kgui/text/text_edit_history/text_edit_history.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kgui {
namespace {

// A text with a caret that records its edits as the field does: typing records an Insert (a Replace over a
// selection), deletions a Delete, and caret moves commit.
struct Editor {
  std::string text;
  TextCaretState st;
  TextEditHistory his;

  // Splits by byte, so it suits ASCII; a longer UTF-8 character has to go through type_text()
  // whole.
  void type(std::string_view s) {
    for (char c : s) type_text(std::string(1, c));
  }
  void type_text(const std::string& s) {
    if (st.selection) {
      const uint32_t lo = std::min(*st.selection, st.caret), hi = std::max(*st.selection, st.caret);
      // Recorded before the replacement below, because the old text and the selection in `st` are
      // gone after it.
      his.record(edit::Replace{text.substr(lo, hi - lo), s, lo}, st);
      text.replace(lo, hi - lo, s);
      st = {lo + static_cast<uint32_t>(s.size()), std::nullopt};
      return;
    }
    his.record(edit::Insert{s, st.caret}, st);
    text.insert(st.caret, s);
    st.caret += static_cast<uint32_t>(s.size());
  }
  void erase(uint32_t a, uint32_t b) {
    his.record(edit::Delete{text.substr(a, b - a), a}, st);
    text.erase(a, b - a);
    st = {a, std::nullopt};
  }
  // Removes one byte, so the caret must be above 0 and follow an ASCII character.
  void backspace() { erase(st.caret - 1, st.caret); }
  void forward_delete() { erase(st.caret, st.caret + 1); }
  void move(uint32_t caret) {
    his.commit();
    st = {caret, std::nullopt};
  }
  void select(uint32_t anchor, uint32_t caret) {
    his.commit();
    st = {caret, anchor};
  }
  bool undo() {
    const TextEditRecord* r = his.undo(text);
    if (r != nullptr) st = r->before;
    return r != nullptr;
  }
  bool redo() {
    std::optional<uint32_t> caret = his.redo(text);
    if (caret) st = {*caret, std::nullopt};
    return caret.has_value();
  }
};

TEST(TextEditHistoryTest, StepsAndWhatUndoRestores) {
  struct Case {
    const char* name;
    std::function<void(Editor&)> edits;
    // The text and caret state after each undo, until nothing is left to undo.
    std::vector<std::pair<std::string, TextCaretState>> undos;
  };
  // `undos` runs from the newest step to the oldest. In "12a" the digits share a script and merge,
  // while "a" has another, so the first undo leaves "12" with the caret at 2.
  const Case cases[] = {
      {"a word and its space, then a word: two steps",
       [](Editor& e) { e.type("hello world"); },
       {{"hello ", {6, {}}}, {"", {0, {}}}}},
      {"digits merge, a letter after them does not",
       [](Editor& e) { e.type("12a"); },
       {{"12", {2, {}}}, {"", {0, {}}}}},
      {"a change of script starts a step",
       [](Editor& e) {
         e.type("ab");
         // Each of these letters takes two bytes: the first goes in at 2 and starts a step, the
         // second at 4 continues it.
         e.type_text("\u05D0");
         e.type_text("\u05D1");
       },
       {{"ab", {2, {}}}, {"", {0, {}}}}},
      {"three backspaces are one step",
       [](Editor& e) {
         e.type("abcdef");
         e.move(6);
         for (int i = 0; i < 3; ++i) e.backspace();
       },
       {{"abcdef", {6, {}}}, {"", {0, {}}}}},
      {"three forward deletions at one place are one step",
       [](Editor& e) {
         e.type("abcdef");
         e.move(1);
         for (int i = 0; i < 3; ++i) e.forward_delete();
       },
       {{"abcdef", {1, {}}}, {"", {0, {}}}}},
      {"a caret move commits even where the typing went on",
       [](Editor& e) {
         e.type("ab");
         // The caret is at 2 already; without the commit in move(), "cd" would continue "ab" and
         // one undo would remove both.
         e.move(2);
         e.type("cd");
       },
       {{"ab", {2, {}}}, {"", {0, {}}}}},
      {"typing over a selection is one Replace that gives the selection back",
       [](Editor& e) {
         e.type("hello");
         // The anchor is 1 and the caret 4, so the Replace covers "ell" and undo has to bring back
         // both ends.
         e.select(1, 4);
         e.type_text("X");
       },
       {{"hello", {4, 1}}, {"", {0, {}}}}},
      {"a backspace right after typing is a step of its own",
       [](Editor& e) {
         e.type("ab");
         e.backspace();
       },
       {{"ab", {2, {}}}, {"", {0, {}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Editor e;
    c.edits(e);
    for (const auto& [text, st] : c.undos) {
      ASSERT_TRUE(e.undo());
      EXPECT_EQ(e.text, text);
      EXPECT_EQ(e.st, st);
    }
    // One more undo has to fail, which shows that the edits made no more steps than the case
    // lists.
    EXPECT_FALSE(e.undo());
  }
}

TEST(TextEditHistoryTest, RedoAndItsTail) {
  Editor e;
  // A letter does not join a pending text that ends in a space, so these calls make three steps:
  // "ab ", "cd " and "ef".
  e.type("ab ");
  e.type("cd ");
  e.type("ef");
  ASSERT_TRUE(e.undo());
  ASSERT_TRUE(e.undo());
  EXPECT_EQ(e.text, "ab ");
  ASSERT_TRUE(e.redo());
  EXPECT_EQ(e.text, "ab cd ");
  EXPECT_EQ(e.st, (TextCaretState{6, {}}));  // after the inserted text, no selection
  // These two undos take `tail` from 2 to 0, so the next edit finds no applied record and erases
  // the whole deque.
  ASSERT_TRUE(e.undo());
  ASSERT_TRUE(e.undo());
  e.type("x");  // drops both redoable records
  EXPECT_FALSE(e.redo());
  EXPECT_EQ(e.text, "x");
  ASSERT_TRUE(e.undo());
  EXPECT_EQ(e.text, "");
  ASSERT_TRUE(e.redo());
  EXPECT_EQ(e.text, "x");

  // Redo of a Replace and a Delete.
  Editor r;
  r.type("hello");
  r.select(0, 5);
  r.type_text("bye");
  r.move(3);
  // Deletes "e" at 2, which is why the redo further down answers caret 2, the place of the
  // removal.
  r.backspace();
  ASSERT_TRUE(r.undo());
  ASSERT_TRUE(r.undo());
  EXPECT_EQ(r.text, "hello");
  ASSERT_TRUE(r.redo());
  EXPECT_EQ(r.text, "bye");
  EXPECT_EQ(r.st.caret, 3u);
  ASSERT_TRUE(r.redo());
  EXPECT_EQ(r.text, "by");
  EXPECT_EQ(r.st.caret, 2u);
  EXPECT_FALSE(r.redo());
}

TEST(TextEditHistoryTest, LimitKeepsTheNewestSteps) {
  Editor e;
  e.his.limit = 2;
  for (const char* word : {"a", "b", "c", "d"}) {
    e.type(word);
    // Moving to the same place still commits; otherwise the four letters would merge into a single
    // step.
    e.move(e.st.caret);
  }
  EXPECT_EQ(e.his.ops.size(), 2u);
  ASSERT_TRUE(e.undo());
  ASSERT_TRUE(e.undo());
  // Recording "c" drops the step for "a", and recording "d" drops the one for "b", so those two
  // letters can no longer be undone.
  EXPECT_EQ(e.text, "ab");
  EXPECT_FALSE(e.undo());
}

TEST(TextEditHistoryTest, TruncateDropsTheNewestRecordsAndKeepsTheAppliedOnesUndoable) {
  struct Case {
    const char* name;
    int undone;  // of the three words typed
    size_t length;
    std::string after_undo_all;  // undoing everything that is left
    bool redo_left;              // right after truncating
  };
  // In the first case `tail` falls from 3 to 1, and undoing the record left takes "a " off "a b c
  // ". In the second, one undo has made `tail` 2, so cutting to 2 drops just the redoable record.
  const Case cases[] = {
      {"all applied: the newest go", 0, 1, "b c ", false},
      {"a redoable record goes, the applied ones stay undoable", 1, 2, "", false},
      {"longer than the ring: nothing changes", 1, 5, "", true},
      {"to nothing", 0, 0, "a b c ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Editor e;
    for (const char* word : {"a ", "b ", "c "}) {
      e.type(word);
      e.move(e.st.caret);
    }
    for (int i = 0; i < c.undone; ++i) ASSERT_TRUE(e.undo());
    e.his.truncate(c.length);
    EXPECT_LE(e.his.ops.size(), c.length);
    EXPECT_LE(e.his.tail, e.his.ops.size());
    // This redo runs before the undo loop; where it succeeds it puts "c " back, and the loop then
    // removes that as well.
    EXPECT_EQ(e.redo(), c.redo_left);
    while (e.undo()) {
    }
    EXPECT_EQ(e.text, c.after_undo_all);
  }
}

TEST(TextEditHistoryTest, MergeTestForTyping) {
  struct Case {
    std::string text, pending;
    bool want;
  };
  // "a b" joins a Hebrew letter because it holds a space, whereas "a" does not join "a ", whose
  // space has another script. U+0301 has the script Inherited, not Latin, so it stays apart from
  // "e".
  const Case cases[] = {
      {"", "a", false},   {" ", "abc", true},      {"a b", "\u05D0", true}, {"b", "a", true},       {"2", "1", true},
      {"a", "12", false}, {"\u05D0", "ab", false}, {"a", "a ", false},      {"\u0301", "e", false},
  };
  for (const Case& c : cases) EXPECT_EQ(may_merge_insert(c.text, c.pending), c.want) << c.text << "|" << c.pending;
}

}  // namespace
}  // namespace kgui
