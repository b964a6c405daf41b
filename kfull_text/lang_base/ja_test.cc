/*
 * Checks iteration marks through a table of previous character, mark and expected result, and the
 * katakana fold through single characters.
 */
#include "kfull_text/lang_base/ja.h"

#include <gtest/gtest.h>

namespace kfull_text {
namespace {

struct MarkCase {
  char32_t previous, mark;
  std::optional<char32_t> want;
};

TEST(IterationMarks, Resolve) {
  const MarkCase cases[] = {
      {U'こ', U'ゝ', U'こ'},        {U'か', U'ゞ', U'が'},        {U'が', U'ゞ', U'が'},
      {U'は', U'ゞ', U'ば'},        {U'ぱ', U'ゝ', std::nullopt},  // semi-voiced kana have no repeat
      {U'あ', U'ゝ', std::nullopt},                                // no voicing row
      {U'っ', U'ゝ', std::nullopt}, {U'つ', U'ゞ', U'づ'},        {U'ど', U'ゝ', U'ど'},
      {U'カ', U'ヾ', U'ガ'},        {U'ハ', U'ヽ', U'ハ'},        {U'パ', U'ヽ', std::nullopt},
      {U'ッ', U'ヽ', std::nullopt}, {U'か', U'ヽ', std::nullopt},  // katakana mark after hiragana
      {U'人', U'々', U'人'},        {U'あ', U'々', std::nullopt}, {U'人', U'x', std::nullopt},
  };
  for (const auto& c : cases) {
    // The code points are printed in hex because the loop reports each failing case at the same
    // line.
    EXPECT_EQ(resolve_iteration_mark(c.previous, c.mark), c.want)
        << std::hex << static_cast<uint32_t>(c.previous) << " " << static_cast<uint32_t>(c.mark);
  }
}

TEST(Kana, FoldsKatakanaOnly) {
  EXPECT_EQ(katakana_to_hiragana(U'カ'), U'か');
  EXPECT_EQ(katakana_to_hiragana(U'ヽ'), U'ゝ');
  // ヶ (U+30F6) is the last letter of the folded range and gives U+3096.
  EXPECT_EQ(katakana_to_hiragana(U'ヶ'), U'ゖ');
  EXPECT_EQ(katakana_to_hiragana(U'ｶ'), U'ｶ');
  // ー (U+30FC) lies between the folded letters and the two iteration marks, and must not be swept
  // up with either.
  EXPECT_EQ(katakana_to_hiragana(U'ー'), U'ー');
}

}  // namespace
}  // namespace kfull_text
