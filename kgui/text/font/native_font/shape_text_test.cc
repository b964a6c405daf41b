#include "kgui/text/font/native_font/shape_text.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unicode/ubidi.h>
#include <unicode/ustring.h>

#include "kgui/testing/kept_font_registry.h"
#include "kgui/testing/pinned_font_config.h"
#include "kgui/text/font/native_font/shape_run.h"

namespace kgui::shape_text_test {
namespace {

// The groups' byte ranges cover the text exactly once; each glyph's cluster lies in its group and the glyphs'
// lengths add up to the group's; the group widths add up to the run's; only groups without a font have glyphs
// that are not found. Levels that no bidi resolution gives (a cluster split between levels) may leave a glyph
// without bytes: `bidi_levels` false skips the length sums.
void expect_sound_run(const TextShapedRes& res, std::string_view text, bool bidi_levels = true) {
  std::vector<int> covered(text.size(), 0);
  double width = 0;
  for (size_t i = 0; i < res.groups.size(); ++i) {
    const TextShapedGroup& g = res.groups[i];
    ASSERT_LE(g.cluster + g.str_len, text.size()) << "group " << i;
    for (uint32_t b = g.cluster; b < g.cluster + g.str_len; ++b) ++covered[b];
    uint32_t bytes = 0;
    double group_width = 0;
    for (const auto& [info, pos] : g.pos_list) {
      EXPECT_LT(info.cluster, g.str_len) << "group " << i;
      bytes += info.str_len;
      group_width += pos.x_advance;
      if (g.font) {
        EXPECT_NE(info.codepoint, kNotFoundGlyph) << "group " << i;
      }
    }
    if (bidi_levels) {
      EXPECT_EQ(bytes, g.str_len) << "group " << i;
    }
    EXPECT_NEAR(group_width, g.meta.total_width, 1e-3) << "group " << i;
    width += g.meta.total_width;
  }
  for (size_t b = 0; b < text.size(); ++b) EXPECT_EQ(covered[b], 1) << "byte " << b;
  EXPECT_NEAR(width, res.meta.total_width, 1e-2);
}

// Loader runs of the shared registry, so that none outlives the tests (a detached loader still running at exit
// would use what the process is tearing down).
struct LoaderRuns {
  std::mutex mu;
  std::condition_variable cv;
  int started = 0, ended = 0;
};
LoaderRuns& loader_runs() {
  static LoaderRuns runs;
  return runs;
}

FontRegistry& pinned_registry() {
  static FontRegistry* registry = [] {
    auto* r = &testing::kept_font_registry(testing::pinned_font_config());
    r->set_loader_hooks({[] {
                           std::lock_guard lock(loader_runs().mu);
                           ++loader_runs().started;
                         },
                         nullptr,
                         [] {
                           std::lock_guard lock(loader_runs().mu);
                           ++loader_runs().ended;
                           loader_runs().cv.notify_all();
                         }});
    return r;
  }();
  return *registry;
}

class ShapeTextTest : public ::testing::Test {
 protected:
  void TearDown() override {
    LoaderRuns& runs = loader_runs();
    std::unique_lock lock(runs.mu);
    while (pinned_registry().loader_running() || runs.started != runs.ended) {
      runs.cv.wait_for(lock, std::chrono::milliseconds(10));
    }
  }
};

FontProperties named(const char* family) { return {{FontFamilyKind::Name, family}}; }

TextShapedRes shape(std::string_view text, const std::vector<uint8_t>& levels, FontProperties props = {},
                    float size = 16.0f) {
  FontRegistry& registry = pinned_registry();
  TextShapedRes res;
  auto data = registry.lock();
  shape_text_with_fallback(res, registry, *data, props, text, levels, size);
  return res;
}

std::vector<uint8_t> levels_of(std::initializer_list<std::pair<size_t, uint8_t>> runs) {
  std::vector<uint8_t> levels;
  for (auto [bytes, level] : runs) levels.insert(levels.end(), bytes, level);
  return levels;
}

struct ExpectedGroup {
  uint32_t cluster, str_len;
  bool reversed, multi, font;
};

TEST_F(ShapeTextTest, GroupsOfRealText) {
  const std::string hebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";  // shalom, 4 letters
  const std::string arabic = "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85";  // salam, 4 letters
  struct Case {
    const char* name;
    std::string text;
    std::vector<uint8_t> levels;
    FontProperties props;
    bool rtl, bidi;
    std::vector<ExpectedGroup> groups;
  } cases[] = {
      {"latin", "Hello", levels_of({{5, 0}}), {}, false, false, {{0, 5, false, false, true}}},
      {"combining in the middle",
       "aq\xCC\x81"
       "b",
       levels_of({{5, 0}}),
       {},
       false,
       false,
       {{0, 1, false, false, true}, {1, 3, false, true, true}, {4, 1, false, false, true}}},
      {"arabic", arabic, levels_of({{8, 1}}), named("Noto Sans Arabic"), true, false, {{0, 8, true, false, true}}},
      {"hebrew inside latin",
       "ab " + hebrew + " cd",
       levels_of({{3, 0}, {8, 1}, {3, 0}}),
       named("DejaVu Sans"),
       false,
       true,
       {{0, 3, false, false, true}, {3, 8, true, false, true}, {11, 3, false, false, true}}},
      {"latin inside hebrew",
       hebrew + " ab",
       levels_of({{9, 1}, {2, 2}}),
       named("DejaVu Sans"),
       true,
       true,
       {{9, 2, false, false, true}, {0, 9, true, false, true}}},
      {"tab the font lacks",
       "a\tb",
       levels_of({{3, 0}}),
       {},
       false,
       false,
       {{0, 1, false, false, true}, {1, 1, false, false, false}, {2, 1, false, false, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextShapedRes res = shape(c.text, c.levels, c.props);
    EXPECT_EQ(res.rtl, c.rtl);
    EXPECT_EQ(res.bidi, c.bidi);
    expect_sound_run(res, c.text);
    ASSERT_EQ(res.groups.size(), c.groups.size());
    for (size_t i = 0; i < c.groups.size(); ++i) {
      const TextShapedGroup& g = res.groups[i];
      const ExpectedGroup& e = c.groups[i];
      EXPECT_EQ(g.cluster, e.cluster) << i;
      EXPECT_EQ(g.str_len, e.str_len) << i;
      EXPECT_EQ(g.reversed, e.reversed) << i;
      EXPECT_EQ(g.multi_c_symbol, e.multi) << i;
      EXPECT_EQ(g.font != nullptr, e.font) << i;
    }
  }
}

TEST_F(ShapeTextTest, GlyphLengthsAndSpecialGroups) {
  // The combining sequence: the first glyph of the cluster has no bytes, the last has them all.
  TextShapedRes combining = shape(
      "aq\xCC\x81"
      "b",
      levels_of({{5, 0}}));
  ASSERT_EQ(combining.groups.size(), 3u);
  const auto& cluster = combining.groups[1].pos_list;
  ASSERT_EQ(cluster.size(), 2u);
  EXPECT_EQ(cluster[0].first.str_len, 0u);
  EXPECT_EQ(cluster[1].first.str_len, 3u);
  EXPECT_TRUE(combining.multi_c_symbol);

  // Right to left: glyphs come from the logical end; each glyph's bytes reach to its left neighbour (lam and
  // alef make one ligature).
  const std::string arabic = "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85";
  TextShapedRes rtl = shape(arabic, levels_of({{8, 1}}), named("Noto Sans Arabic"));
  ASSERT_EQ(rtl.groups.size(), 1u);
  const auto& glyphs = rtl.groups[0].pos_list;
  ASSERT_EQ(glyphs.size(), 3u);
  std::vector<uint32_t> clusters, lens;
  for (const auto& [info, pos] : glyphs) {
    clusters.push_back(info.cluster);
    lens.push_back(info.str_len);
  }
  EXPECT_EQ(clusters, (std::vector<uint32_t>{6, 2, 0}));
  EXPECT_EQ(lens, (std::vector<uint32_t>{2, 4, 2}));

  // A tab the font lacks is one white-space entry of two ems.
  TextShapedRes tab = shape("a\tb", levels_of({{3, 0}}));
  ASSERT_EQ(tab.groups.size(), 3u);
  const TextShapedGroup& ws = tab.groups[1];
  ASSERT_EQ(ws.pos_list.size(), 1u);
  EXPECT_EQ(ws.pos_list[0].first.codepoint, kNotFoundGlyph);
  EXPECT_FLOAT_EQ(ws.pos_list[0].second.x_advance, 32.0f);
  EXPECT_FLOAT_EQ(ws.meta.y_max, 1.0f);
  EXPECT_GE(tab.meta.y_max, 1.0f);

  // HarfBuzz hides a zero-width space as the invisible glyph: it stays in its group, with no advance and no ink.
  TextShapedRes zwsp = shape(
      "\xE2\x80\x8B"
      "ab",
      levels_of({{5, 0}}));
  ASSERT_EQ(zwsp.groups.size(), 1u);
  EXPECT_EQ(zwsp.groups[0].pos_list[0].first.codepoint, kInvisibleGlyph);
  EXPECT_EQ(zwsp.groups[0].pos_list[0].first.str_len, 3u);
  EXPECT_FLOAT_EQ(zwsp.groups[0].pos_list[0].second.x_advance, 0.0f);
}

TEST_F(ShapeTextTest, EmptyTextAndUnknownFamily) {
  TextShapedRes empty = shape("", {}, named("No Such Family"), 20.0f);
  EXPECT_TRUE(empty.groups.empty());
  EXPECT_FLOAT_EQ(empty.meta.em, 20.0f);
  EXPECT_FLOAT_EQ(empty.meta.y_min, -17.5f);
  EXPECT_FLOAT_EQ(empty.meta.y_max, 2.5f);

  // An unknown family shapes exactly as Sans at the same weight and style.
  FontProperties unknown{{FontFamilyKind::Name, "No Such Family"}, FontStyle::Italic, FontWeight::Bold};
  FontProperties sans{{}, FontStyle::Italic, FontWeight::Bold};
  TextShapedRes a = shape("Hi", levels_of({{2, 0}}), unknown);
  TextShapedRes b = shape("Hi", levels_of({{2, 0}}), sans);
  ASSERT_EQ(a.groups.size(), 1u);
  ASSERT_EQ(b.groups.size(), 1u);
  EXPECT_EQ(a.groups[0].font, b.groups[0].font);
  EXPECT_FLOAT_EQ(a.meta.total_width, b.meta.total_width);
}

TEST_F(ShapeTextTest, AnyBytesAndLevelsGiveASoundRun) {
  // Invalid and truncated UTF-8, level changes inside characters and against the text's direction.
  std::mt19937 rng(7);
  const std::string pieces[] = {"a",
                                " ",
                                "\t",
                                "\xD7\xA9",
                                "\xD8\xB3",
                                "\xE4\xB8\xAD",
                                "\xCC\x81",
                                "\xE2\x80\x8D",
                                "\xF0\x9F\x98\x80",
                                "\xFF",
                                "\xE4\xB8",
                                "\x80",
                                "\r\n"};
  for (int round = 0; round < 200; ++round) {
    std::string text;
    int n = std::uniform_int_distribution<int>(1, 12)(rng);
    for (int i = 0; i < n; ++i) text += pieces[rng() % std::size(pieces)];
    std::vector<uint8_t> levels(text.size());
    for (uint8_t& l : levels) l = static_cast<uint8_t>(rng() % 4);
    SCOPED_TRACE(round);
    TextShapedRes res = shape(text, levels);
    expect_sound_run(res, text, /*bidi_levels=*/false);
  }
}

// The levels a bidi resolution gives each byte of the text (paragraph direction from its first strong letter).
std::vector<uint8_t> bidi_levels(const std::string& text) {
  std::vector<UChar> utf16(text.size() + 1);
  int32_t len16 = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(utf16.data(), static_cast<int32_t>(utf16.size()), &len16, text.data(),
                static_cast<int32_t>(text.size()), &status);
  EXPECT_TRUE(U_SUCCESS(status));
  UBiDi* bidi = ubidi_open();
  ubidi_setPara(bidi, utf16.data(), len16, UBIDI_DEFAULT_LTR, nullptr, &status);
  const UBiDiLevel* levels16 = ubidi_getLevels(bidi, &status);
  EXPECT_TRUE(U_SUCCESS(status));
  std::vector<uint8_t> levels;
  int32_t unit = 0;
  for (size_t pos = 0; pos < text.size();) {
    auto lead = static_cast<uint8_t>(text[pos]);
    size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    levels.insert(levels.end(), len, levels16[unit]);
    unit += len == 4 ? 2 : 1;
    pos += len;
  }
  ubidi_close(bidi);
  return levels;
}

TEST_F(ShapeTextTest, RandomMixedScriptsShapeIntoASoundRun) {
  const std::string pieces[] = {
      "Hello",
      "world",
      " ",
      " ",
      "\t",
      "q\xCC\x81",  // Latin, a combining mark
      "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85",
      "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7",  // Arabic
      "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",
      "\xD7\xA2\xD7\x91\xD7\xA8\xD7\x99\xD7\xAA",  // Hebrew
      "\xE4\xB8\xAD\xE6\x96\x87",
      "\xE6\xBC\xA2\xE5\xAD\x97",  // CJK
      "\xF0\x9F\x98\x80",
      "\xE2\x9D\xA4\xEF\xB8\x8F",                                                  // emoji
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7",  // ZWJ family
      "123",
      ".",
      "(",
      ")"};
  std::mt19937 rng(20261214);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    int n = std::uniform_int_distribution<int>(1, 10)(rng);
    for (int i = 0; i < n; ++i) text += pieces[rng() % std::size(pieces)];
    std::vector<uint8_t> levels = bidi_levels(text);
    ASSERT_EQ(levels.size(), text.size());
    SCOPED_TRACE(text);
    expect_sound_run(shape(text, levels), text);
  }
}

}  // namespace
}  // namespace kgui::shape_text_test
