// Word segmentation: ours (local rules, no dictionary) against ICU's word iterator in the root locale, on the
// same texts. Bytes per second are reported; ns per byte is their inverse.

#include <benchmark/benchmark.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <string>
#include <vector>

#include "kgui/testing/text_samples.h"
#include "kgui/text/tools/word_segments.h"

namespace kgui {
namespace {

void BM_WordSegmentsOurs(benchmark::State& state) {
  const std::string& text = testing::text_sample_1k(state.range(0));
  std::vector<uint32_t> bounds;
  for (auto _ : state) {
    word_bounds(text, bounds);
    benchmark::DoNotOptimize(bounds.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_WordSegmentsIcu(benchmark::State& state) {
  const std::string& text = testing::text_sample_1k(state.range(0));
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

// The samples of text_samples.h: 0 Latin, 1 Arabic with Latin, 2 CJK with emoji.
BENCHMARK(BM_WordSegmentsOurs)->DenseRange(0, 2);
BENCHMARK(BM_WordSegmentsIcu)->DenseRange(0, 2);

}  // namespace
}  // namespace kgui
