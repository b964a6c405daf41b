// Word segmentation: ours (local rules, no dictionary) against ICU's word iterator in the root locale, on the
// same texts. Bytes per second are reported; ns per byte is their inverse.

#include <benchmark/benchmark.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <string>
#include <vector>

#include "kgui/text/tools/word_segments.h"

namespace kgui {
namespace {

std::string repeat_to_1k(std::string_view unit) {
  std::string s;
  while (s.size() < 1024) s += unit;
  return s;
}

const std::string& sample(int which) {
  static const std::string latin = repeat_to_1k("The quick brown fox can't jump 3.14 metres, e.g. over a dog. ");
  static const std::string arabic = repeat_to_1k("مرحبا بالعالم hello العربية 123 ");
  static const std::string cjk = repeat_to_1k("日本語のテキストと絵文字😀👨‍👩‍👧漢字 ");
  return which == 0 ? latin : which == 1 ? arabic : cjk;
}

void BM_WordSegmentsOurs(benchmark::State& state) {
  const std::string& text = sample(static_cast<int>(state.range(0)));
  std::vector<uint32_t> bounds;
  for (auto _ : state) {
    word_bounds(text, bounds);
    benchmark::DoNotOptimize(bounds.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_WordSegmentsIcu(benchmark::State& state) {
  const std::string& text = sample(static_cast<int>(state.range(0)));
  UErrorCode st = U_ZERO_ERROR;
  UBreakIterator* iter = ubrk_open(UBRK_WORD, "", nullptr, 0, &st);
  std::vector<uint32_t> bounds;
  for (auto _ : state) {
    UText ut = UTEXT_INITIALIZER;
    utext_openUTF8(&ut, text.data(), static_cast<int64_t>(text.size()), &st);
    ubrk_setUText(iter, &ut, &st);
    bounds.clear();
    for (int32_t b = ubrk_first(iter); b != UBRK_DONE; b = ubrk_next(iter)) bounds.push_back(static_cast<uint32_t>(b));
    utext_close(&ut);
    benchmark::DoNotOptimize(bounds.data());
  }
  ubrk_close(iter);
  if (U_FAILURE(st)) state.SkipWithError("ICU word iterator failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// 0 Latin, 1 Arabic with Latin, 2 CJK with emoji.
BENCHMARK(BM_WordSegmentsOurs)->DenseRange(0, 2);
BENCHMARK(BM_WordSegmentsIcu)->DenseRange(0, 2);

}  // namespace
}  // namespace kgui
