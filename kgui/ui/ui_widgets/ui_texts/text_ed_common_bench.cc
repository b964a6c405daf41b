// One keystroke in a single-line field: the character inserted and recorded, the line reshaped, the caret
// placed and scrolled into view, and the input method's cursor area posted (the field focused), at the end of
// 20, 200, 1,000 and 2,000-byte lines of Latin and of Arabic; and a 10 kB paste into an empty field. The
// inserted text is taken out again outside the timing. Beside them Pango on the same font files does what a
// field built on it would do per keystroke and per paste: the layout's text set again and the caret's
// position asked for.

#include <benchmark/benchmark.h>

#include <string>

#include "kgui/testing/pango_peer.h"
#include "kgui/testing/pinned_font_config.h"
#include "kgui/testing/recording_text_field.h"
#include "kgui/testing/test_tree.h"
#include "kgui/text/font/native_font/font_registry.h"
#include "kgui/ui/ui_widgets/ui_texts/text_ed_common.h"

namespace kgui {
namespace {

std::string line_of(int64_t script, int64_t bytes) {
  const std::string phrase = script == 0 ? "The quick brown fox jumps. "
                                         : "\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 ";
  std::string t;
  while (t.size() + phrase.size() <= static_cast<size_t>(bytes)) t += phrase;
  for (size_t i = 0; t.size() < static_cast<size_t>(bytes); ++i) t += script == 0 ? 'x' : ' ';
  return t;
}

// `typed` inserted at the end of a focused field holding `line`, again and again; taken out between runs.
void type_at_end(benchmark::State& state, const std::string& line, const std::string& typed) {
  set_font_registry_config(testing::pinned_font_config());
  testing::TestTree tree(800, 600, 2);
  testing::RecordingField field(tree.root().node, 16);
  field.recording = false;
  field.rect = {0, 0, 300, 30};
  EdState s(TextLine(line, FontProperties{}, 32));
  field.state = &s;
  s.st |= kEdFocused;
  const auto end = static_cast<uint32_t>(s.ed.text.size());
  s.caret = end;
  TextEdCommon ed{s, field};
  for (auto _ : state) {
    ed.insert_text(typed, tree.ctx());
    state.PauseTiming();
    ed.select_to(false, end, static_cast<uint32_t>(s.ed.text.size()), tree.ctx());
    ed.delete_step(false, false, tree.ctx());
    tree.sink.take();
    state.ResumeTiming();
  }
}

// The same with Pango: the text set again with the new character and the caret's position asked for.
void type_at_end_pango(benchmark::State& state, const std::string& line, const std::string& typed) {
  const testing::PangoPeer peer;
  PangoLayout* layout = peer.layout(line, -1);
  pango_layout_set_width(layout, -1);  // one line, as in a field
  const std::string text = line + typed;
  for (auto _ : state) {
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    PangoRectangle strong, weak;
    pango_layout_get_cursor_pos(layout, static_cast<int>(text.size()), &strong, &weak);
    benchmark::DoNotOptimize(strong.x);
    state.PauseTiming();
    pango_layout_set_text(layout, line.data(), static_cast<int>(line.size()));
    state.ResumeTiming();
  }
  g_object_unref(layout);
}

const char* typed_of(int64_t script) { return script == 0 ? "a" : "\u0628"; }

void BM_Keystroke(benchmark::State& state) {
  type_at_end(state, line_of(state.range(0), state.range(1)), typed_of(state.range(0)));
}
void BM_Keystroke_Pango(benchmark::State& state) {
  type_at_end_pango(state, line_of(state.range(0), state.range(1)), typed_of(state.range(0)));
}
void BM_Paste10k(benchmark::State& state) { type_at_end(state, "", line_of(state.range(0), 10'000)); }
void BM_Paste10k_Pango(benchmark::State& state) { type_at_end_pango(state, "", line_of(state.range(0), 10'000)); }

// Arguments: 0 Latin or 1 Arabic, the line's length in bytes.
BENCHMARK(BM_Keystroke)->ArgsProduct({{0, 1}, {20, 200, 1000, 2000}});
BENCHMARK(BM_Keystroke_Pango)->ArgsProduct({{0, 1}, {20, 200, 1000, 2000}});
BENCHMARK(BM_Paste10k)->Arg(0)->Arg(1);
BENCHMARK(BM_Paste10k_Pango)->Arg(0)->Arg(1);

}  // namespace
}  // namespace kgui
