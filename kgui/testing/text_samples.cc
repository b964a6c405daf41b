/*
 * Builds three benchmark paragraphs once, on the first call, and hands out references to these
 * statics. Whole phrases are appended, so no UTF-8 sequence is cut: the 61-byte Latin phrase
 * repeats 17 times, giving 1,037 bytes.
 */
#include "kgui/testing/text_samples.h"

#include <string_view>

namespace kgui::testing {
namespace {

std::string repeat_to_1k(std::string_view unit) {
  std::string s;
  while (s.size() < 1024) s += unit;
  return s;
}

}  // namespace

const std::string& text_sample_1k(int64_t which) {
  static const std::string latin = repeat_to_1k("The quick brown fox can't jump 3.14 metres, e.g. over a dog. ");
  static const std::string arabic = repeat_to_1k("مرحبا بالعالم hello العربية 123 كتاب ");
  static const std::string cjk =
      repeat_to_1k("日本語のテキストと絵文字😀👨‍👩‍👧漢字👍中文段落 ");
  switch (static_cast<TextSample>(which)) {
    case TextSample::Latin: return latin;
    case TextSample::ArabicLatin: return arabic;
    case TextSample::CjkEmoji: return cjk;
  }
  // Reached for a number outside the enum.
  return latin;
}

}  // namespace kgui::testing
