// Translating the toolkit's texts: `Localization::translate` per call and `TextLookup::build` for [de, en-US],
// against glibc's `dgettext` over a catalogue that msgfmt compiles at start from the same texts (msgid the
// en-US text, msgstr the German one, each {} as %s), with its arguments formatted by snprintf into a string.
// Needs msgfmt (Debian's gettext package) on the PATH:
//   build/kgui/kgui_bench --benchmark_filter='Translate|LookupBuild|Dgettext'
// One iteration translates every toolkit text that has pieces once, with "Save" and "disk full" as arguments;
// `per_call` is the time per text, in seconds.

#include <benchmark/benchmark.h>
#include <libintl.h>
#include <stdlib.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kgui/app/event_loop.h"
#include "kgui/localization/localization.h"

namespace kgui {
namespace {

constexpr const char* kDomain = "knockrow_bench";
const std::vector<std::string> kArgs{"Save", "disk full"};

// The pieces of `id` in `lookup`, joined by `glue`; pieces per text = arguments + 1.
std::string joined_pieces(const TextLookup& lookup, const TextLookup::Entry& e, std::string_view glue) {
  std::string out;
  uint32_t at = e.text_start;
  for (uint32_t i = 0; i < e.piece_count; ++i) {
    if (i) out += glue;
    uint32_t len = lookup.piece_lens[e.first_piece + i];
    out.append(lookup.text, at, len);
    at += len;
  }
  return out;
}

const TextLookup& lookup_de() {
  static const TextLookup lookup = TextLookup::build({"de", "en-US"}, {{toolkit_text_table()}});
  return lookup;
}

// The texts both languages have, with their arguments.
std::vector<LcText> bench_texts() {
  const TextLookup& de = lookup_de();
  std::vector<LcText> texts;
  for (const auto& [id, e] : de.by_id) {
    if (e.piece_count == 0) continue;
    texts.push_back(LcText{id, std::vector<std::string>(kArgs.begin(), kArgs.begin() + (e.piece_count - 1))});
  }
  return texts;
}

void set_per_call(benchmark::State& state, size_t calls) {
  state.counters["per_call"] = benchmark::Counter(
      static_cast<double>(calls), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Translate(benchmark::State& state) {
  const TextLookup& lookup = lookup_de();
  std::vector<LcText> texts = bench_texts();
  for (auto _ : state) {
    for (const LcText& t : texts) benchmark::DoNotOptimize(Localization::translate(lookup, t));
  }
  set_per_call(state, texts.size());
}
BENCHMARK(BM_Translate);

void BM_LookupBuild(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(TextLookup::build({"de", "en-US"}, {{toolkit_text_table()}}));
}
BENCHMARK(BM_LookupBuild)->Unit(benchmark::kMicrosecond);

// A .po string literal.
std::string po_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// Printf text of the pieces: a literal % doubled, each argument place a %s.
std::string printf_text(const TextLookup& lookup, const TextLookup::Entry& e) {
  std::string out;
  uint32_t at = e.text_start;
  for (uint32_t i = 0; i < e.piece_count; ++i) {
    if (i) out += "%s";
    uint32_t len = lookup.piece_lens[e.first_piece + i];
    for (char c : std::string_view(lookup.text).substr(at, len))
      out += c == '%' ? std::string("%%") : std::string(1, c);
    at += len;
  }
  return out;
}

struct GettextTexts {
  std::vector<std::string> msgids;  // the en-US printf texts, looked up by dgettext
  std::vector<int> arg_counts;
  std::string error;
};

// Compiles the catalogue into a temporary folder and points the domain at it, once per process.
const GettextTexts& gettext_texts() {
  static const GettextTexts texts = [] {
    GettextTexts out;
    const TextLookup& de = lookup_de();
    TextLookup en = TextLookup::build({"en-US"}, {{toolkit_text_table()}});
    char dir_template[] = "/tmp/knockrow_gettext_XXXXXX";
    const char* dir = mkdtemp(dir_template);
    if (!dir) {
      out.error = "mkdtemp failed";
      return out;
    }
    std::filesystem::path root(dir);
    std::filesystem::create_directories(root / "de" / "LC_MESSAGES");
    {
      std::ofstream po(root / "de.po");
      po << "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";
      for (const auto& [id, e] : de.by_id) {
        auto en_entry = en.by_id.find(id);
        if (e.piece_count == 0 || en_entry == en.by_id.end() || en_entry->second.piece_count != e.piece_count) continue;
        bool c_format = e.piece_count > 1;
        std::string msgid = c_format ? printf_text(en, en_entry->second) : joined_pieces(en, en_entry->second, "");
        // Two ids with the same English text would be one message: keep the first.
        if (std::find(out.msgids.begin(), out.msgids.end(), msgid) != out.msgids.end()) continue;
        po << (c_format ? "#, c-format\n" : "") << "msgid " << po_quoted(msgid) << "\nmsgstr "
           << po_quoted(c_format ? printf_text(de, e) : joined_pieces(de, e, "")) << "\n\n";
        out.msgids.push_back(msgid);
        out.arg_counts.push_back(static_cast<int>(e.piece_count) - 1);
      }
    }
    std::string cmd = "msgfmt -o '" + (root / "de" / "LC_MESSAGES" / (std::string(kDomain) + ".mo")).string() + "' '" +
                      (root / "de.po").string() + "'";
    if (std::system(cmd.c_str()) != 0) {
      out.error = "msgfmt failed (is Debian's gettext package installed?)";
      return out;
    }
    // glibc translates under any locale but plain C; LANGUAGE then gives the fallback list.
    setenv("LANGUAGE", "de:en_US", 1);
    std::setlocale(LC_MESSAGES, "C.UTF-8");
    bindtextdomain(kDomain, root.c_str());
    bind_textdomain_codeset(kDomain, "UTF-8");
    return out;
  }();
  return texts;
}

void BM_Dgettext(benchmark::State& state) {
  const GettextTexts& texts = gettext_texts();
  if (!texts.error.empty()) {
    state.SkipWithError(texts.error.c_str());
    return;
  }
  if (std::string_view(dgettext(kDomain, "Cancel")) != "Abbrechen") {
    state.SkipWithError("the catalogue did not load");
    return;
  }
  char buf[1024];
  for (auto _ : state) {
    for (size_t i = 0; i < texts.msgids.size(); ++i) {
      const char* format = dgettext(kDomain, texts.msgids[i].c_str());
      std::string out;
      if (texts.arg_counts[i] == 0) {
        out = format;
      } else {
        int n = texts.arg_counts[i] == 1 ? std::snprintf(buf, sizeof buf, format, kArgs[0].c_str())
                                         : std::snprintf(buf, sizeof buf, format, kArgs[0].c_str(), kArgs[1].c_str());
        out.assign(buf, static_cast<size_t>(std::min<int>(n, sizeof buf - 1)));
      }
      benchmark::DoNotOptimize(out);
    }
  }
  set_per_call(state, texts.msgids.size());
}
BENCHMARK(BM_Dgettext);

}  // namespace
}  // namespace kgui
