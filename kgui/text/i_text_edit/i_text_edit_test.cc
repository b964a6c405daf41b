#include "kgui/text/i_text_edit/i_text_edit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kgui::i_text_edit_test {
namespace {

TEST(TextEditTest, WordUnderAHit) {
  struct Case {
    std::string text;
    HitPos hit;
    std::optional<TextRange> want;
  };
  const Case cases[] = {
      {"hello world", {8, true}, TextRange{6, 11}},   // on the r
      {"hello world", {5, true}, TextRange{0, 5}},    // left half of the space: the letters before
      {"hello world", {6, false}, TextRange{6, 11}},  // right half of the space
      {"abc123", {4, true}, TextRange{3, 6}},         // on the 2: only the digits
      {"abc123", {1, true}, TextRange{0, 3}},
      {"\u65E5\u672C\u8A9Eabc", {3, true}, TextRange{0, 9}},  // an ideograph run is one word
      {"\u65E5\u672C\u8A9Eabc", {0, true}, TextRange{0, 9}},  // from its first one too
      {"a b", {0, true}, TextRange{0, 1}},                    // a one-letter word at the start is itself
      {"\u65E5\u672C\u8A9Eabc", {9, false}, TextRange{0, 9}},
      {"\u65E5\u672C\u8A9Eabc", {9, true}, TextRange{9, 12}},
      {"abc  ", {5, false}, TextRange{3, 5}},  // after the text: the trailing spaces
      {"\x01\x02", {1, true}, TextRange{0, 1}},
      {"", {0, true}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(word_range_at(c.text, c.hit), c.want) << c.text << " " << c.hit.pos;
}

TEST(TextEditTest, CaretStepsAndDeletionEnds) {
  struct Case {
    std::string text;
    uint32_t caret;
    bool by_word;
    uint32_t forward, backward;  // next_caret_index both ways, which the deletion ends must equal
  };
  const Case cases[] = {
      {"foo  bar", 5, true, 8, 0},
      {"  foo, bar", 0, true, 5, 0},  // separators before the word are skipped in the same step
      {"e\u0301x", 0, false, 3, 0},   // e and its combining accent in one step
      {"e\u0301x", 3, false, 4, 0},
      {"ab", 9, false, 2, 1},                 // past the end: taken as the end
      {"ab", 0, false, 1, 0},                 // nothing before: the caret itself
      {"ab, ", 2, true, 4, 0},                // no word ahead: the end
      {"foo bar", 7, true, 7, 4},             // nothing after: the caret itself
      {"\u65E5\u672C\u8A9E", 3, true, 6, 0},  // one ideograph is one word
      {"", 0, true, 0, 0},
      {"", 5, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " @" + std::to_string(c.caret));
    EXPECT_EQ(next_caret_index(c.text, c.caret, true, c.by_word), c.forward);
    EXPECT_EQ(next_caret_index(c.text, c.caret, false, c.by_word), c.backward);
    EXPECT_EQ(forward_delete_end(c.text, c.caret, c.by_word), c.forward);
    EXPECT_EQ(backward_delete_start(c.text, c.caret, c.by_word), c.backward);
  }
  EXPECT_EQ(prev_word_start("foo  bar", 5), 0u);
  EXPECT_EQ(prev_word_start("foo  bar", 7), 5u);
}

TEST(TextEditTest, SliceClampsToCharacterStartsAndTheEnd) {
  const std::string t = "a\u00E9\u65E5\xF0\x9F\x8E\xB2z";  // a é 日 🎲 z: bytes 0, 1-2, 3-5, 6-9, 10
  struct Case {
    uint32_t a, b;
    std::string want;
  };
  const Case cases[] = {
      {0, 11, t},
      {11, 0, t},                     // either order
      {2, 5, "\u00E9"},               // inside é and inside 日: both moved down
      {8, 100, "\xF0\x9F\x8E\xB2z"},  // three bytes back at most, past the end: the end
      {4, 4, ""},
      {50, 60, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(char_range_slice(t, c.a, c.b), c.want) << c.a << "," << c.b;
  EXPECT_EQ(char_range_slice("", 0, 3), "");
}

using Kind = SelectTextPiece::Kind;

std::vector<SelectTextPiece> through_sink(const std::vector<SelectTextPiece>& pushed, bool flush) {
  std::vector<SelectTextPiece> out;
  SelectTextSink sink([&](SelectTextPiece p) { out.push_back(std::move(p)); });
  EXPECT_TRUE(sink.untouched());
  for (const SelectTextPiece& p : pushed) sink.push(p);
  EXPECT_EQ(sink.untouched(), pushed.empty());
  if (flush) sink.flush();
  return out;
}

TEST(TextEditTest, SinkHoldsBackSeparators) {
  const SelectTextPiece a = SelectTextPiece::of_text("a"), b = SelectTextPiece::of_text("b");
  const SelectTextPiece sp = SelectTextPiece::of(Kind::Space), br = SelectTextPiece::of(Kind::Break);
  struct Case {
    const char* name;
    std::vector<SelectTextPiece> pushed;
    bool flush;
    std::vector<SelectTextPiece> want;
  };
  const Case cases[] = {
      {"two spaces give one", {a, sp, sp, b}, false, {a, sp, b}},
      {"a break replaces a space", {a, sp, br, b}, false, {a, br, b}},
      {"a space after a break is dropped", {a, br, sp, b}, false, {a, br, b}},
      {"a leading separator waits for content", {br, a}, false, {br, a}},
      {"a trailing separator stays held", {a, br}, false, {a}},
      {"until flushed", {a, br}, true, {a, br}},
      {"a block piece is content",
       {a, SelectTextPiece::of(Kind::Block), b},
       false,
       {a, SelectTextPiece::of(Kind::Block), b}},
      {"nothing", {}, true, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(through_sink(c.pushed, c.flush), c.want) << c.name;
}

TEST(TextEditTest, GatheringAndWritingOut) {
  const SelectTextPiece a = SelectTextPiece::of_text("a"), b = SelectTextPiece::of_text("b"),
                        c = SelectTextPiece::of_text("c"), empty;
  auto gather = [](std::initializer_list<SelectTextPiece> pieces) {
    SelectTextPiece value;
    for (const SelectTextPiece& p : pieces) SelectTextPiece::append(value, p);
    return value;
  };
  auto text_of = [](const SelectTextPiece& v) {
    std::string out;
    v.write_to(out);
    return out;
  };

  const SelectTextPiece three = gather({a, empty, b, c});
  EXPECT_EQ(three.kind, Kind::List);
  EXPECT_EQ(three.items, (std::vector<SelectTextPiece>{a, b, c}));

  SelectTextPiece nested = gather({a, three});  // a list piece stays one element
  ASSERT_EQ(nested.items.size(), 2u);
  EXPECT_EQ(nested.items[1], three);
  EXPECT_EQ(text_of(nested), "aabc");

  EXPECT_EQ(gather({empty, empty}).kind, Kind::Empty);
  EXPECT_EQ(text_of(gather({empty})), "");
  EXPECT_EQ(gather({b}), b);

  const SelectTextPiece br = SelectTextPiece::of(Kind::Break);
  EXPECT_EQ(text_of(gather({a, br, b})), "a\nb");
  EXPECT_EQ(text_of(gather({a, SelectTextPiece::of(Kind::Space), b, br})), "a b\n");
  EXPECT_EQ(text_of(gather({a, SelectTextPiece::of(Kind::Block)})), "a\n");

  // A range of a text reaches the consumer as one clamped text piece.
  std::vector<SelectTextPiece> got;
  SelectTextSink sink([&](SelectTextPiece p) { got.push_back(std::move(p)); });
  emit_range_text("h\u00E9llo", 5, 2, sink);  // 2 lies inside é
  EXPECT_EQ(got, std::vector<SelectTextPiece>{SelectTextPiece::of_text("\u00E9ll")});
}

}  // namespace
}  // namespace kgui::i_text_edit_test
