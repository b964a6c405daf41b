/*
 * Checks the stored texts of the two preferences and the file they end up in. The first test
 * converts values to text and back without touching a file. The fixture points XDG_DATA_HOME at a
 * temporary folder, so that saving and loading work on a file the tests can also write and read
 * raw. One test writes raw file texts and reads them through the load functions; the other saves
 * through the API and compares the raw text.
 */
#include "kgui/ui/ui_components/ui_preferences/ui_prefs_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "kdb/testing/temp_dir.h"
#include "kgui/platform/window_manage/keyed_store.h"

namespace kgui {
namespace {

TEST(UiPrefsTexts, ScaleAndThemeTextsReadBack) {
  struct Scale {
    float value;
    const char* text;
  };
  const Scale scales[] = {{1.0f, "1.0"}, {1.25f, "1.25"}, {0.9f, "0.9"}, {2.0f, "2.0"}, {1.1f, "1.1"}};
  for (const Scale& s : scales) {
    EXPECT_EQ(ui_scale_text(s.value), s.text);
    EXPECT_EQ(parse_ui_scale(s.text), s.value) << s.text;
  }
  // NaN and infinity have no decimal form, so both become "null", which reads back as absent and
  // not as a scale.
  EXPECT_EQ(ui_scale_text(NAN), "null");
  EXPECT_EQ(ui_scale_text(INFINITY), "null");
  EXPECT_EQ(parse_ui_scale("null"), std::nullopt);
  EXPECT_EQ(parse_ui_scale("abc"), std::nullopt);

  for (ThemeChoice c : {ThemeChoice::Light, ThemeChoice::Dark, ThemeChoice::Auto}) {
    EXPECT_EQ(parse_theme_choice(theme_choice_text(c)), c);
  }
  EXPECT_EQ(theme_choice_text(ThemeChoice::Light).size(), 7u);
  EXPECT_EQ(theme_choice_text(ThemeChoice::Dark), "\"Dark\"");
  // Parsing is exact: the JSON quotes and the capital letter are part of the text.
  for (const char* bad : {"\"dark\"", "Dark", "1", ""}) EXPECT_EQ(parse_theme_choice(bad), std::nullopt) << bad;
}

// The preferences file of a data folder of the test's own.
class UiPrefsStore : public ::testing::Test {
 protected:
  // The old value is copied into a string because setenv may overwrite the storage getenv points
  // into. file_ is resolved after the change, or it would lie in the user's own data folder.
  void SetUp() override {
    const char* old = getenv("XDG_DATA_HOME");
    if (old) old_ = old;
    setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    file_ = *KeyedStore::file_in_data_dir(kUiPrefsFile);
  }
  void TearDown() override {
    if (old_) {
      setenv("XDG_DATA_HOME", old_->c_str(), 1);
    } else {
      unsetenv("XDG_DATA_HOME");
    }
  }
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // next load opens it.
  void write(std::string_view text) { std::ofstream(file_, std::ios::binary) << text; }
  std::string contents() {
    std::stringstream s;
    s << std::ifstream(file_, std::ios::binary).rdbuf();
    return s.str();
  }

  kdb::testing::TempDir dir_;
  std::optional<std::string> old_;
  std::filesystem::path file_;
};

TEST_F(UiPrefsStore, StoredTextsGiveTheSavedChoices) {
  struct Case {
    const char* file;
    std::optional<float> scale;
    std::optional<ThemeChoice> theme;
    std::optional<ThemeChoice> window_theme;  // what a new window takes: a text that does not parse is ignored
  };
  const Case cases[] = {
      {R"({"0":"1.5"})", 1.5f, std::nullopt, std::nullopt},
      {R"({"1":"null"})", std::nullopt, ThemeChoice::Auto, ThemeChoice::Auto},
      {R"({"1":"\"Dark\"","0":"0.75"})", 0.75f, ThemeChoice::Dark, ThemeChoice::Dark},
      {R"({"1":"\"Purple\"","0":"big"})", std::nullopt, ThemeChoice::Auto, std::nullopt},
      {R"({"0":"1.5","1":2})", std::nullopt, std::nullopt,
       std::nullopt},  // a non-string value: the whole file is empty
      {"", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    write(c.file);
    EXPECT_EQ(saved_ui_scale(), c.scale) << c.file;
    EXPECT_EQ(saved_theme_choice(), c.theme) << c.file;
    const SavedUiPreferences saved = saved_ui_preferences();
    EXPECT_EQ(saved.scale, c.scale) << c.file;
    EXPECT_EQ(saved.theme, c.window_theme) << c.file;
  }
}

TEST_F(UiPrefsStore, PersistingWritesTheKeysTexts) {
  persist_ui_scale(1.0f);
  persist_theme_choice(ThemeChoice::Dark);
  // Saving the theme must keep the scale stored before it, hence the comparison of the whole file.
  EXPECT_EQ(contents(), R"({"0":"1.0","1":"\"Dark\""})");
  persist_theme_choice(ThemeChoice::Auto);
  EXPECT_EQ(contents(), R"({"0":"1.0","1":"null"})");
  EXPECT_EQ(saved_theme_choice(), ThemeChoice::Auto);
  EXPECT_EQ(saved_ui_scale(), 1.0f);
}

}  // namespace
}  // namespace kgui
