/*
 * Checks the font database against a pinned set of font files: first the pure conversions of
 * weights, stretches and scripts, then the loaded face list, then the queries. The expected file
 * names, face indexes and counts hold for that set alone, so changing the pinned fonts means
 * changing these numbers. The listing test reads a database kept for the whole process, while the
 * tests that query load their own, because a query registers ids in the database it is given.
 */
#include "kgui/text/font/native_font/font_db/font_db.h"

#include <unicode/uscript.h>

#include <gtest/gtest.h>

#include "kgui/testing/pinned_font_config.h"

namespace kgui {
namespace {

using testing::pinned_font_config;
using testing::pinned_font_file;

// Loaded on first use and never freed. Callers should only read it, since a query would leave its
// ids behind for later users.
FontDb& pinned_db() {
  static FontDb* db = new FontDb(load_system_fonts(pinned_font_config()));
  return *db;
}

TEST(FontDb, TraitsFollowTheWeightAndStretchScales) {
  struct Case {
    double weight, trait;
  };
  // 50 and 2000 lie outside the scale and clamp to its ends. 250 is halfway from 100 to 400, hence
  // -0.5. 450 and 700 pin the bend between 400 and 900, where one straight line would give 0.08
  // and 0.48.
  const Case cases[] = {{50, -1.0}, {100, -1.0}, {250, -0.5}, {400, 0.0},
                        {450, 0.1}, {700, 0.4},  {900, 0.8},  {950, 0.8 + 50.0 / 225 * 0.2},
                        {2000, 1.0}};
  for (const Case& c : cases) EXPECT_NEAR(weight_trait(c.weight), c.trait, 1e-9) << c.weight;
  EXPECT_NEAR(weight_trait(950), 0.844, 1e-3);
  EXPECT_EQ(width_trait(0), -1.0);
  EXPECT_EQ(width_trait(4), 0.0);
  EXPECT_EQ(width_trait(8), 1.0);
}

TEST(FontDb, LanguageTagsOfScripts) {
  struct Case {
    uint8_t script;
    const char* locale;
    const char* tag;
    const char* fc;
  };
  // Han follows the locale and falls back to Simplified Chinese for "en-US", while Hiragana gives
  // "ja" even under "zh-TW". 254 is the emoji value, which takes the "en" default like Latin.
  const Case cases[] = {
      {USCRIPT_HAN, "zh-TW", "zh-TW", "zh-tw"},
      {USCRIPT_HAN, "en-US", "zh-Hans", "zh-cn"},
      {USCRIPT_HAN, "zh-HK", "zh-HK", "zh-hk"},
      {USCRIPT_HAN, "ja-JP", "ja", "ja"},
      {USCRIPT_HAN, "ko", "ko", "ko"},
      {USCRIPT_HIRAGANA, "zh-TW", "ja", "ja"},
      {USCRIPT_BOPOMOFO, "en-US", "zh-Hant", "zh-tw"},
      {USCRIPT_THAI, "en-US", "th", "th"},
      {USCRIPT_LATIN, "ja", "en", "en"},
      {254, "en-US", "en", "en"},
  };
  for (const Case& c : cases) {
    // The script is a uint8_t, which a stream would print as a character, so it is cast for the
    // failure message.
    EXPECT_EQ(script_language_tag(c.script, c.locale), c.tag) << int(c.script) << c.locale;
    // Converts the expected tag, not the one returned above, so a failure in one function does not
    // show up as a failure in the other.
    EXPECT_EQ(fontconfig_language(c.tag), c.fc);
  }
}

TEST(FontDb, ListsEveryPinnedFaceWithItsFields) {
  const FontDb& db = pinned_db();
  // 11 single faces, 10 in each CJK collection, the emoji face.
  EXPECT_EQ(db.db.faces.size(), 11u + 20u + 1u);
  const std::string& cjk = pinned_font_file("NotoSansCJK-Bold.ttc");
  int cjk_bold = 0;
  for (const DbFace& f : db.db.faces) {
    if (f.source.path != cjk) continue;
    ++cjk_bold;
    EXPECT_EQ(f.weight, 700);
    // The index is the face's place inside the collection file, which the query tests below rely
    // on: 3 is the Traditional Chinese face there too.
    if (f.index == 3) {
      EXPECT_EQ(f.families.front().first, "Noto Sans CJK TC");
    }
  }
  EXPECT_EQ(cjk_bold, 10);
  bool italic = false, mono = false;
  for (const DbFace& f : db.db.faces) {
    if (f.source.path == pinned_font_file("NotoSans-Italic.ttf")) {
      italic = f.style == FaceStyle::Italic && f.post_script_name == "NotoSans-Italic";
    }
    if (f.source.path == pinned_font_file("DejaVuSansMono.ttf")) mono = f.monospaced;
  }
  EXPECT_TRUE(italic);
  EXPECT_TRUE(mono);
  EXPECT_EQ(db.db.generic[static_cast<size_t>(GenericFamily::SansSerif)], "Noto Sans");
  EXPECT_EQ(db.db.generic[static_cast<size_t>(GenericFamily::Serif)], "Noto Serif");
  EXPECT_EQ(db.db.generic[static_cast<size_t>(GenericFamily::Monospace)], "DejaVu Sans Mono");
  // Loading replaces only the serif, sans-serif and monospace names, so the cursive one keeps its
  // built-in default.
  EXPECT_EQ(db.db.generic[static_cast<size_t>(GenericFamily::Cursive)], "Comic Sans MS");
}

TEST(FontDb, UnreadableFileIsLeftOut) {
  std::string dir = (std::filesystem::temp_directory_path() / "kgui-fontdb-XXXXXX").string();
  // mkdtemp writes the final name over the X's in place, so it needs the string's own writable
  // buffer.
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  std::string path = dir + "/DejaVuSans.ttf";
  std::filesystem::copy_file(pinned_font_file("DejaVuSans.ttf"), path);
  FcConfig* config = FcConfigCreate();
  // Fontconfig scans the file during this call, so the file must still exist here. Removing it
  // afterwards leaves a configuration that lists a face whose file cannot be opened.
  ASSERT_TRUE(FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str())));
  std::filesystem::remove(path);
  FontDb db = load_system_fonts(config);
  EXPECT_TRUE(db.db.faces.empty());
  FcConfigDestroy(config);
  std::filesystem::remove_all(dir);
}

struct QueryCase {
  const char* name;
  std::optional<std::string_view> family;
  StyleQuery query;
  const char* file;  // nullptr: nothing found
  uint32_t index;
};

TEST(FontDb, QueriesRegisterTheMatchedFace) {
  // The query fields are locale, weight, script, stretch and style. Style 2 sets nothing, so the
  // oblique case finds the upright face, and 650 lands on Bold. A named family is mandatory:
  // DejaVu Serif asked for Thai finds nothing rather than another family's Thai face.
  const QueryCase cases[] = {
      {"Han zh-TW", std::nullopt, {"zh-TW", 400, USCRIPT_HAN}, "NotoSansCJK-Regular.ttc", 3},
      {"Han en-US", std::nullopt, {"en-US", 400, USCRIPT_HAN}, "NotoSansCJK-Regular.ttc", 2},
      {"Han zh-HK", std::nullopt, {"zh-HK", 400, USCRIPT_HAN}, "NotoSansCJK-Regular.ttc", 4},
      {"Hiragana zh-TW", std::nullopt, {"zh-TW", 400, USCRIPT_HIRAGANA}, "NotoSansCJK-Regular.ttc", 0},
      {"Han bold", std::nullopt, {"ja", 700, USCRIPT_HAN}, "NotoSansCJK-Bold.ttc", 0},
      {"Thai", std::nullopt, {"en-US", 400, USCRIPT_THAI}, "NotoSansThai-Regular.ttf", 0},
      {"Noto Sans italic", "Noto Sans", {"en-US", 400, USCRIPT_LATIN, 4, 1}, "NotoSans-Italic.ttf", 0},
      {"Noto Sans oblique", "Noto Sans", {"en-US", 400, USCRIPT_LATIN, 4, 2}, "NotoSans-Regular.ttf", 0},
      {"Noto Sans semibold", "Noto Sans", {"en-US", 650, USCRIPT_LATIN}, "NotoSans-Bold.ttf", 0},
      {"DejaVu Sans", "dejavu sans", {"en-US", 400, USCRIPT_LATIN}, "DejaVuSans.ttf", 0},
      {"unknown family", "No Such Family", {"en-US", 400, USCRIPT_LATIN}, nullptr, 0},
      {"family without the script", "DejaVu Serif", {"en-US", 400, USCRIPT_THAI}, nullptr, 0},
  };
  FontDb db = load_system_fonts(pinned_font_config());
  for (const QueryCase& c : cases) {
    auto id = query_system_font_files(db, c.family, c.query);
    if (!c.file) {
      EXPECT_FALSE(id) << c.name;
      continue;
    }
    // Stops the test on an empty result, since the next line dereferences it.
    ASSERT_TRUE(id) << c.name;
    const FaceRegistration& face = db.ids.at(*id);
    EXPECT_EQ(face.path, pinned_font_file(c.file)) << c.name;
    EXPECT_EQ(face.face_index, c.index) << c.name;
  }
}

TEST(FontDb, OneFaceOneId) {
  FontDb db = load_system_fonts(pinned_font_config());
  auto a = query_system_font_files(db, std::nullopt, {"zh-TW", 400, USCRIPT_HAN});
  // Reaches the first query's face by another route: a family name and weight 350 instead of 400.
  // The id must still be the same, as it belongs to the path and face index and not to the query.
  auto b = query_system_font_files(db, "Noto Sans CJK TC", {"zh-TW", 350, USCRIPT_HAN});
  auto c = query_system_font_files(db, std::nullopt, {"en-US", 400, USCRIPT_HAN});
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*a, *c);  // another face of the same collection
  EXPECT_EQ(db.ids.size(), 2u);
  // Three queries used two ids, so the repeated face took no new number.
  EXPECT_EQ(db.next_id, 2u);
}

}  // namespace
}  // namespace kgui
