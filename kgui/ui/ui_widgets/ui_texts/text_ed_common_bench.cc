// One keystroke in a single-line field: the character inserted and recorded, the line reshaped, the caret
// placed and scrolled into view, and the input method's cursor area posted (the field focused), at the end of
// 20, 200 and 2,000-byte lines of Latin and of Arabic. The character is taken out again outside the timing.

#include <benchmark/benchmark.h>

#include <string>

#include "kgui/testing/pinned_font_config.h"
#include "kgui/testing/recording_text_field.h"
#include "kgui/testing/test_tree.h"
#include "kgui/text/font/native_font/font_registry.h"
#include "kgui/ui/ui_widgets/ui_texts/text_ed_common.h"

namespace kgui {
namespace {

std::string line_of(int64_t script, int64_t bytes) {
  const std::string phrase = script == 0 ? "The quick brown fox jumps. " : "\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 ";
  std::string t;
  while (t.size() + phrase.size() <= static_cast<size_t>(bytes)) t += phrase;
  for (size_t i = 0; t.size() < static_cast<size_t>(bytes); ++i) t += script == 0 ? 'x' : ' ';
  return t;
}

void BM_Keystroke(benchmark::State& state) {
  set_font_registry_config(testing::pinned_font_config());
  testing::TestTree tree(800, 600, 2);
  testing::RecordingField field(tree.root().node, 16);
  field.recording = false;
  field.rect = {0, 0, 300, 30};
  EdState s(TextLine(line_of(state.range(0), state.range(1)), FontProperties{}, 32));
  field.state = &s;
  s.st |= kEdFocused;
  s.caret = static_cast<uint32_t>(s.ed.text.size());
  TextEdCommon ed{s, field};
  const std::string typed = state.range(0) == 0 ? "a" : "\u0628";
  for (auto _ : state) {
    ed.insert_text(typed, tree.ctx());
    state.PauseTiming();
    ed.delete_step(false, false, tree.ctx());
    tree.sink.take();
    state.ResumeTiming();
  }
}

// Arguments: 0 Latin or 1 Arabic, the line's length in bytes.
BENCHMARK(BM_Keystroke)->ArgsProduct({{0, 1}, {20, 200, 2000}});

}  // namespace
}  // namespace kgui
