#pragma once

// Text-level operations shared by every selectable or editable text, independent of its layout: slicing, the
// caret's next stop by grapheme or by word, the ranges a deletion removes, the start of the previous word, the
// word under a hit position, and the hand-over of selected text to a selection sink.
//
//   next_caret_index("foo  bar", 0, /*forward=*/true, /*by_word=*/true);   // 3, the end of "foo"
//   prev_word_start("foo  bar", 5);                                       // 0
//   word_range_at("hello world", {8, true});                              // [6, 11)
//   backward_delete_start("foo bar", 7, /*by_word=*/true);                // 4: Alt+Backspace removes "bar"
//
// A word is a word segment (word_segments.h) that holds an alphanumeric character. Texts are valid UTF-8;
// positions are byte offsets on character boundaries; a position past the text is taken as its length.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kgui {

// Where a hit test puts a point: the offset, and whether the point lies on the character that begins there
// (true) or on the one that ends there (false).
struct HitPos {
  uint32_t pos = 0;
  bool side = false;
};

using TextRange = std::pair<uint32_t, uint32_t>;

// The text between two positions given in either order. Each end is clamped: at or past the text's length it is
// the length, else it moves down to the start of the character it falls in.
std::string_view char_range_slice(std::string_view text, uint32_t a, uint32_t b);

// One caret step in logical order: the next or previous grapheme boundary, or the end of the next word or
// the start of the previous one; the text's ends when there is none.
uint32_t next_caret_index(std::string_view text, uint32_t caret, bool forward, bool by_word);

// The end of what a forward deletion at `caret` removes (one grapheme, or up to the end of the next word), and
// the start of what a backward deletion removes; the caret itself when there is nothing on that side.
uint32_t forward_delete_end(std::string_view text, uint32_t caret, bool by_word);
uint32_t backward_delete_start(std::string_view text, uint32_t caret, bool by_word);

// The start of the last word that begins before `pos`; 0 when there is none.
uint32_t prev_word_start(std::string_view text, uint32_t pos);

// Whether the text holds a word: a word segment with a letter or digit.
bool has_word(std::string_view text);

// Whether letters and digits meet at `pos` (never at the text's ends).
bool is_digit_letter_boundary(std::string_view text, uint32_t pos);

// The word under a hit: inside a word segment, refined at digit-letter boundaries; at a segment boundary,
// the run of the same script (or of white space, or of other Common characters) on the side the hit chose.
// None for an empty text.
std::optional<TextRange> word_range_at(std::string_view text, HitPos hit);

// A piece of selected content on its way from the widgets a selection spans to whoever gathers it. The two
// separator kinds carry no data: a space between inline pieces and a line break between blocks.
struct SelectTextPiece {
  enum class Kind : uint8_t { Empty = 0, Block = 1, Text = 2, List = 3, Space = 4, Break = 5 };
  Kind kind = Kind::Empty;
  std::string text;                    // Text
  std::vector<SelectTextPiece> items;  // List

  static SelectTextPiece of_text(std::string t) { return {Kind::Text, std::move(t), {}}; }
  static SelectTextPiece of(Kind k) { return {k, {}, {}}; }
  friend bool operator==(const SelectTextPiece&, const SelectTextPiece&) = default;

  // Gathers a forwarded piece into `value`: an empty piece changes nothing, the first piece becomes the value,
  // a list value takes the piece as its last element (a list piece stays one element), and a single value
  // becomes the list of itself and the piece.
  static void append(SelectTextPiece& value, SelectTextPiece piece);
  // The plain text of a gathered value: texts as they are, a list's elements in order, a space for Space, a
  // line feed for Block and Break.
  void write_to(std::string& out) const;
};

// Collects the pieces of a selection for a consumer. Separators are held back so that only one stands between
// two contents and none leads: a Space is dropped when a separator is already held, a Break takes the held
// one's place, and content forwards the held separator before itself. The owner flushes a separator still held
// at the end when it wants a trailing one.
class SelectTextSink {
 public:
  explicit SelectTextSink(std::function<void(SelectTextPiece)> consumer) : consumer_(std::move(consumer)) {}

  void push(SelectTextPiece piece);
  // Forwards the held separator, if any.
  void flush();
  // True until the first push.
  bool untouched() const { return untouched_; }

 private:
  std::function<void(SelectTextPiece)> consumer_;
  std::optional<SelectTextPiece> held_;
  bool untouched_ = true;
};

// Pushes the text between two positions (clamped as by char_range_slice) to the sink as one text piece.
void emit_range_text(std::string_view text, uint32_t a, uint32_t b, SelectTextSink& sink);

}  // namespace kgui
