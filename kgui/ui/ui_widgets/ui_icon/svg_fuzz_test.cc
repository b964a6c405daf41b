// Random and mutated path data and icon documents: every input gives an error or a result of the promised
// shape, never a crash or a runaway. The run is bounded and seeded, so a failure repeats; set
// K_SVG_FUZZ_ROUNDS to run it longer.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "kgui/ui/ui_widgets/ui_icon/builtin_icons.h"
#include "kgui/ui/ui_widgets/ui_icon/svg_icon.h"
#include "kgui/ui/ui_widgets/ui_icon/svg_path_data.h"

namespace kgui::svg_fuzz_test {
namespace {

// Pieces that reach the parsers' corners: every command, flags, signs, exponents, odd numbers and separators.
const char* const kTokens[] = {
    "M",
    "m",
    "L",
    "l",
    "H",
    "h",
    "V",
    "v",
    "C",
    "c",
    "S",
    "s",
    "Q",
    "q",
    "T",
    "t",
    "A",
    "a",
    "Z",
    "z",
    "0",
    "1",
    "-1",
    ".5",
    "-.5e-3",
    "1e38",
    "-1e38",
    "3.4e39",
    "1e-45",
    "nan",
    "inf",
    "1.2.3",
    "0 0 0 1 1",
    "10 10 0 1 0 0.001 0",
    "1e10 1e-10 90 1 1 5 5",
    "0 0 0 0 0 0 0",
    ",",
    " ",
    ",,",
    "\t",
    "\n",
    "e",
    "+",
    "-",
    "00",
    "01",
    "1.",
    ".",
};

const char* const kDocuments[] = {
    "<svg width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" stroke=\"#000\" stroke-width=\"2\"><path d=\"{}\"/></svg>",
    "<svg width=\"24\" height=\"24\" viewBox=\"0 0 24 24\"><path fill-rule=\"evenodd\" d=\"{}\"/><path "
    "d=\"{}\"/></svg>",
    "<svg width=\"1%\" height=\"24\" viewBox=\"0,0,1e-30,24\" stroke-linejoin=\"miter\"><path d=\"{}\"/></svg>",
};

std::string fill(std::string doc, const std::string& d) {
  for (size_t at; (at = doc.find("{}")) != std::string::npos;) doc.replace(at, 2, d);
  return doc;
}

class Mutator {
 public:
  explicit Mutator(uint32_t seed) : rng_(seed) {}

  size_t below(size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  std::string random_path() {
    std::string d;
    for (size_t n = 1 + below(24); n > 0; --n) {
      d += kTokens[below(std::size(kTokens))];
      if (below(3) != 0) d += ' ';
    }
    return d;
  }

  // One to four edits: a byte changed, a token inserted, a range dropped or doubled.
  void mutate(std::string& s) {
    for (size_t n = 1 + below(4); n > 0; --n) {
      const size_t at = below(s.size() + 1);
      switch (below(4)) {
        case 0:
          if (!s.empty()) s[below(s.size())] = static_cast<char>(below(256));
          break;
        case 1: s.insert(at, kTokens[below(std::size(kTokens))]); break;
        case 2: s.erase(at, below(8)); break;
        default: s.insert(at, s.substr(at, below(16))); break;
      }
    }
  }

  uint32_t icon_size() {
    switch (below(16)) {
      case 0: return 0;
      case 1: return kMaxSvgIconSize + 1;
      default: return 1 + static_cast<uint32_t>(below(40));
    }
  }

 private:
  std::mt19937 rng_;
};

size_t rounds() {
  if (const char* env = std::getenv("K_SVG_FUZZ_ROUNDS")) return std::strtoull(env, nullptr, 10);
  return 4000;
}

TEST(SvgFuzz, RandomAndMutatedPathDataNeverCrashOrRunAway) {
  Mutator m(20261215);
  const std::string seeds[] = {"M5 12l5 5l10 -10", "M12 5h3.5a5 5 0 0 1 0 10z",
                               "M0 0C1 2 3 4 5 6S7 8 9 10Q1 1 2 2T5 5"};
  for (size_t i = 0, n = rounds(); i < n; ++i) {
    std::string d = i % 2 ? m.random_path() : seeds[m.below(std::size(seeds))];
    m.mutate(d);
    auto segs = parse_svg_path_data(d);
    // An arc becomes at most four cubics and every other command one segment, each needing at least a byte.
    if (segs) {
      ASSERT_LE(segs->size(), 4 * d.size() + 1) << d;
    }
  }
}

TEST(SvgFuzz, MutatedDocumentsGiveAMaskOfTheSizeOrAnErrorAndNothing) {
  Mutator m(7);
  const std::string builtin[] = {std::string(check_mark_svg()), std::string(app_icon_svg())};
  std::vector<uint8_t> out;
  for (size_t i = 0, n = rounds(); i < n; ++i) {
    std::string doc;
    switch (i % 3) {
      case 0: doc = fill(kDocuments[m.below(std::size(kDocuments))], m.random_path()); break;
      case 1: doc = builtin[m.below(2)]; break;
      default: doc = fill(kDocuments[m.below(std::size(kDocuments))], "M2 2L20 20"); break;
    }
    m.mutate(doc);
    const uint32_t px = m.icon_size();
    out.assign(3, 1);
    auto r = SvgIcon::parse(doc, px, out);
    if (r) {
      ASSERT_EQ(out.size(), size_t(px) * px) << doc;
    } else {
      ASSERT_TRUE(out.empty()) << doc;
      ASSERT_FALSE(r.error().empty());
    }
  }
}

}  // namespace
}  // namespace kgui::svg_fuzz_test
