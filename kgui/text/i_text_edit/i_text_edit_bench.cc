// Caret steps over 100 KiB of mixed text (Latin, Arabic with Latin, CJK with emoji), from one end to the
// other: ours (`next_caret_index` by grapheme and by word) against ICU's character and word break iterators
// on the same text. Steps per second are reported as items; bytes per second as well, since a word step of
// ours crosses a word and the separators before it where ICU's stops at every boundary.

#include <benchmark/benchmark.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <string>

#include "kgui/testing/text_samples.h"
#include "kgui/text/i_text_edit/i_text_edit.h"

namespace kgui {
namespace {

const std::string& mixed_100k() {
  static const std::string text = [] {
    std::string t;
    for (int64_t i = 0; t.size() < 100 * 1024; i = (i + 1) % 3) t += testing::text_sample_1k(i);
    return t;
  }();
  return text;
}

void BM_CaretSteps(benchmark::State& state) {
  const std::string& text = mixed_100k();
  const bool by_word = state.range(0) != 0;
  const auto n = static_cast<uint32_t>(text.size());
  int64_t steps = 0;
  for (auto _ : state) {
    for (uint32_t p = 0; p < n; ++steps) p = next_caret_index(text, p, true, by_word);
  }
  state.SetItemsProcessed(steps);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_CaretSteps_Icu(benchmark::State& state) {
  const std::string& text = mixed_100k();
  UErrorCode st = U_ZERO_ERROR;
  UBreakIterator* iter = ubrk_open(state.range(0) != 0 ? UBRK_WORD : UBRK_CHARACTER, "", nullptr, 0, &st);
  UText ut = UTEXT_INITIALIZER;
  utext_openUTF8(&ut, text.data(), static_cast<int64_t>(text.size()), &st);
  ubrk_setUText(iter, &ut, &st);
  int64_t steps = 0;
  for (auto _ : state) {
    for (int32_t b = ubrk_first(iter); b != UBRK_DONE; b = ubrk_next(iter)) ++steps;
  }
  utext_close(&ut);
  ubrk_close(iter);
  if (U_FAILURE(st)) state.SkipWithError("ICU break iterator failed");
  state.SetItemsProcessed(steps);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Argument: 0 by grapheme, 1 by word.
BENCHMARK(BM_CaretSteps)->DenseRange(0, 1);
BENCHMARK(BM_CaretSteps_Icu)->DenseRange(0, 1);

}  // namespace
}  // namespace kgui
