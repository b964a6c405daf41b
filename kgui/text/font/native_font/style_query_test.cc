/*
 * Checks whether a font request ends in a loaded face, a restart or a remembered failure. The
 * first tests run on the pinned fonts and keep the registry locked throughout, since the functions
 * under test work on the locked data. The UnloadableFace tests use a registry whose only font can
 * be found but not loaded. The style query counter and the captured log show whether an answer
 * came from memory or from a new query.
 */
#include "kgui/text/font/native_font/style_query.h"

#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "kgui/testing/kept_font_registry.h"
#include "kgui/testing/pinned_font_config.h"
#include "kgui/text/font/native_font/shape_text.h"

namespace kgui::style_query_test {
namespace {

namespace fs = std::filesystem;

// StyleCacheAnswersTheSecondCall expects a count of exactly one query, so it relies on getting a
// registry that no earlier test has queried.
FontRegistry& pinned_registry() { return testing::kept_font_registry(testing::pinned_font_config()); }

FontProperties props(FontFamily family, FontWeight weight = FontWeight::Normal, FontStyle style = FontStyle::Normal) {
  return {std::move(family), style, weight};
}

// Works for faces whose data is memory-mapped from a file; std::get throws for another form.
std::string file_of(const FontItem& item) {
  return std::get<FontData::Mmap>(item.data->form()).path.filename().string();
}

TEST(StyleQueryTest, UnknownNamedFamilyRestartsWithSans) {
  FontRegistry& registry = pinned_registry();
  auto data = registry.lock();
  FontProperties unknown = props({FontFamilyKind::Name, "No Such Family"}, FontWeight::Bold);
  EXPECT_EQ(resolve_primary_font(*data, unknown, false).kind, PrimaryFont::RestartWithSans);
  // An empty text still runs the probe.
  uint64_t before = data->font_db.style_queries;
  EXPECT_EQ(resolve_primary_font(*data, unknown, true).kind, PrimaryFont::RestartWithSans);
  FontProperties known = props({FontFamilyKind::Name, "Noto Sans"});
  // A known family passes the probe, and only then does the empty text end the call without a
  // font.
  EXPECT_EQ(resolve_primary_font(*data, known, true).kind, PrimaryFont::Empty);
  EXPECT_EQ(data->font_db.style_queries, before + 1);  // the failed probe is remembered, the new one runs
  PrimaryFont named = resolve_primary_font(*data, known, false);
  ASSERT_EQ(named.kind, PrimaryFont::Found);
  EXPECT_EQ(file_of(*named.font), "NotoSans-Regular.ttf");
}

TEST(StyleQueryTest, StyleCacheAnswersTheSecondCall) {
  FontRegistry& registry = pinned_registry();
  auto data = registry.lock();
  PrimaryFont first = resolve_primary_font(*data, props({}), false);
  ASSERT_EQ(first.kind, PrimaryFont::Found);
  uint64_t queries = data->font_db.style_queries;
  // A generic family skips the probe for named families, so the first call costs a single query.
  EXPECT_EQ(queries, 1u);
  PrimaryFont second = resolve_primary_font(*data, props({}), false);
  // Compares pointers: the second call must hand out the same FontItem, not an equal one loaded
  // anew.
  EXPECT_EQ(second.font, first.font);
  EXPECT_EQ(data->font_db.style_queries, queries);
}

TEST(StyleQueryTest, WeightIndexBecomesTheQueriedWeight) {
  FontRegistry& registry = pinned_registry();
  auto data = registry.lock();
  struct Case {
    FontFamily family;
    FontWeight weight;
    FontStyle style;
    const char* file;
  } cases[] = {
      {{FontFamilyKind::Name, "Noto Sans"}, FontWeight::Bold, FontStyle::Normal, "NotoSans-Bold.ttf"},
      {{FontFamilyKind::Name, "Noto Sans"}, FontWeight::ExtraBold, FontStyle::Normal, "NotoSans-Bold.ttf"},
      {{FontFamilyKind::Name, "Noto Sans"}, FontWeight::Thin, FontStyle::Normal, "NotoSans-Regular.ttf"},
      {{FontFamilyKind::Name, "Noto Sans"}, FontWeight::Normal, FontStyle::Italic, "NotoSans-Italic.ttf"},
      {{FontFamilyKind::Serif, ""}, FontWeight::Normal, FontStyle::Normal, nullptr},
  };
  // ExtraBold is expected to settle for the Bold file and Thin for the Regular one. A null file
  // means that only "Serif" in the file name is checked.
  for (const Case& c : cases) {
    PrimaryFont p = resolve_primary_font(*data, props(c.family, c.weight, c.style), false);
    ASSERT_EQ(p.kind, PrimaryFont::Found) << c.family.name;
    if (c.file) {
      EXPECT_EQ(file_of(*p.font), c.file);
    } else {
      EXPECT_NE(file_of(*p.font).find("Serif"), std::string::npos) << file_of(*p.font);
    }
  }
}

TEST(StyleQueryTest, QueryFamiliesAndIds) {
  FontRegistry& registry = pinned_registry();
  auto data = registry.lock();
  // Every successful query registers a new id whose source is the face's.
  StyleQuery q = style_query(*data, QueryFamily{std::nullopt, "DejaVu Serif"}, 400, 25 /* Latin */, 0);
  auto a = query_style_fonts(data->font_db, q);
  ASSERT_TRUE(a.has_value());
  auto source = font_source_by_id(data->font_db, *a);
  ASSERT_TRUE(source.has_value());
  EXPECT_EQ(source->first.path.filename(), "DejaVuSerif.ttf");
  EXPECT_FALSE(font_source_by_id(data->font_db, 1u << 30).has_value());
  // The database's own match: by family, then closest width, slant and weight.
  const DbFace* bold =
      db_best_match(data->font_db.db, {{std::nullopt, "nonexistent"}, {std::nullopt, "noto sans"}}, 650, 4, 0);
  // The unknown first family is passed over, and the second matches despite its lower case. For
  // weight 650, a face at 700 is 50 away and one at 400 is 250 away, so Bold wins.
  ASSERT_NE(bold, nullptr);
  EXPECT_EQ(bold->source.path.filename(), "NotoSans-Bold.ttf");
  EXPECT_EQ(db_best_match(data->font_db.db, {{std::nullopt, "nonexistent"}}, 400, 4, 0), nullptr);
}

// A registry over one face whose file is emptied after fontconfig scanned it.
class UnloadableFace : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("kgui-broken-font-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    fs::path copy = dir_ / "Broken.ttf";
    fs::copy_file(testing::pinned_font_file("DejaVuSans.ttf"), copy, fs::copy_options::overwrite_existing);
    {
#if defined(__SANITIZE_ADDRESS__)
      // fontconfig 2.14 drops some of what adding a file allocates; the configuration lives until the end.
      __lsan::ScopedDisabler lost_by_fontconfig;
#endif
      // A configuration made this way starts without fonts, so the one file added below is the
      // only candidate and no other face can stand in for it.
      config_ = FcConfigCreate();
      ASSERT_TRUE(FcConfigAppFontAddFile(config_, reinterpret_cast<const FcChar8*>(copy.c_str())));
    }
    // Must follow the scan above: fontconfig needs the intact file to record its family and style.
    // Afterwards queries still find the face, but loading it meets an empty file.
    fs::resize_file(copy, 0);
    registry_ = &testing::kept_font_registry(config_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  FcConfig* config_ = nullptr;
  FontRegistry* registry_ = nullptr;
};

TEST_F(UnloadableFace, FailsWithOneLogLineUntilTheLoaderFilesAFace) {
  auto data = registry_->lock();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(resolve_primary_font(*data, props({}), false).kind, PrimaryFont::Failed);
  // Answered from failed_styles, with neither a query nor a log line.
  EXPECT_EQ(resolve_primary_font(*data, props({}), false).kind, PrimaryFont::Failed);
  uint64_t queries = data->font_db.style_queries;
  data->forget_failures();
  EXPECT_EQ(resolve_primary_font(*data, props({}), false).kind, PrimaryFont::Failed);
  std::string log = ::testing::internal::GetCapturedStdout();
  // Only the call after forget_failures adds to the count, and by just one, as the generic family
  // needs no probe.
  EXPECT_EQ(data->font_db.style_queries, queries + 1);

  // Including the load error's message proves that the query succeeded and the load failed; a
  // failed query would log another text.
  const std::string line = "Failed to load font for style: " + FontError::invalid_font().message();
  size_t first = log.find(line);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find("kgui::text::font::native_font"), std::string::npos) << log;
  size_t second = log.find(line, first + 1);
  ASSERT_NE(second, std::string::npos) << log;  // again after the memory was emptied, not before
  EXPECT_EQ(log.find(line, second + 1), std::string::npos) << log;
}

TEST_F(UnloadableFace, TextShapesIntoBoxesOfItsScalarValues) {
  const std::string text = "a\xC3\xA9";  // a, U+00E9
  // One level per byte, three here, although the text has two characters.
  const std::vector<uint8_t> levels(text.size(), 0);
  TextShapedRes res;
  {
    auto data = registry_->lock();
    ::testing::internal::CaptureStdout();
    shape_text_with_fallback(res, *registry_, *data, props({}), text, levels, 20.0f);
    ::testing::internal::GetCapturedStdout();
  }
  // Called once the block above has released the registry lock, and before TearDown deletes the
  // font's directory.
  registry_->stop_loader();  // its search over the one broken face finds nothing either

  std::vector<uint32_t> points;
  for (const TextShapedGroup& g : res.groups) {
    EXPECT_EQ(g.font, nullptr);
    for (const auto& [info, pos] : g.pos_list) {
      points.push_back(info.codepoint);
      // Each box is 0.66 em wide, 13.2 at size 20, so the two add up to the 26.4 checked below.
      EXPECT_FLOAT_EQ(pos.x_advance, 0.66f * 20.0f);
    }
  }
  // The two bytes of U+00E9 give one box that carries the decoded scalar value, not one box per
  // byte.
  EXPECT_EQ(points, (std::vector<uint32_t>{'a', 0xE9}));
  EXPECT_FLOAT_EQ(res.meta.total_width, 2 * 0.66f * 20.0f);
}

}  // namespace
}  // namespace kgui::style_query_test
