/*
 * Checks how settings are read from their stored texts, held in memory and written back. Each test
 * has a folder of its own and puts a cell over a settings file in it; a second cell over the same
 * file plays the part of a restart, since it begins with no loaded value. The last test uses the
 * process-wide cell instead, inside a child process, so its change does not reach the other tests.
 */
#include "games/knockrow/data/app_settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "kdb/testing/temp_dir.h"
#include "klib/testing/after_static_destructors.h"
#include "kshell/platform/app_dirs.h"

namespace knockrow {
namespace {

class AppSettingsTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir.file("settings.json"); }
  // Reads the file directly and not through a cell, so the tests see what was really written.
  // value() requires the read to succeed, so call it only once the file exists.
  kgui::KeyedValues stored() const { return kgui::KeyedStore::read(file()).value(); }
  // The temporary stream truncates the old file and closes at the end of the statement, so the
  // text is complete before a cell reads it.
  void store(const std::string& json) const { std::ofstream(file()) << json; }

  kdb::testing::TempDir dir;
};

TEST_F(AppSettingsTest, StoredTextsReadBackByTheirRules) {
  struct Case {
    std::string json;
    AppSettings want;
  };
  const AppSettings d;
  // Members left out of `want` keep their defaults, so {5.0f} also checks that the other three
  // settings stay unchanged. The texts "Walk", "On" and "00" pin down that matching is exact.
  const Case cases[] = {
      {"", d},
      {R"({"0":"walk","1":"2.5","2":"off","3":"0"})",
       {2.5f, PinyinSearchMode::Disabled, DoubleTapLocate::WalkToPoint, false}},
      {R"({"0":"center","2":"on","3":"1"})", {1.0f, PinyinSearchMode::Enabled, DoubleTapLocate::CenterInView, true}},
      {R"({"0":"Walk","2":"On","3":"00"})", d},
      {R"({"2":"auto"})", d},
      {R"({"1":"9"})", {5.0f}},
      {R"({"1":"0"})", {0.1f}},
      {R"({"1":"-3"})", {0.1f}},
      {R"({"1":"abc"})", d},
      {R"({"1":"nan"})", d},
      {R"({"1":"inf"})", d},
      {R"({"1":"2.5x"})", d},
      {R"({"1":""})", d},
      {"not json", d},
  };
  for (const Case& c : cases) {
    store(c.json);
    EXPECT_EQ(AppSettingsCell(file()).load(), c.want) << c.json;
  }
}

TEST_F(AppSettingsTest, ChangesAreWrittenAndSurviveARestart) {
  // Key 9 belongs to none of the settings; it is here to show that a write keeps the keys it does
  // not know.
  store(R"({"9":"kept by another store"})");
  {
    AppSettingsCell cell(file());
    cell.set_double_tap_locate(DoubleTapLocate::WalkToPoint);
    cell.set_pinyin_search(PinyinSearchMode::Disabled);
    cell.set_search_ime(false);
    EXPECT_EQ(cell.current(), (AppSettings{1.0f, PinyinSearchMode::Disabled, DoubleTapLocate::WalkToPoint, false}));
  }
  // Key 1 is missing because the speed was never set: a setter writes its own key and not the
  // whole set.
  EXPECT_EQ(stored(), (kgui::KeyedValues{{0, "walk"}, {2, "off"}, {3, "0"}, {9, "kept by another store"}}));
  AppSettingsCell restarted(file());
  EXPECT_EQ(restarted.current(), (AppSettings{1.0f, PinyinSearchMode::Disabled, DoubleTapLocate::WalkToPoint, false}));
  // Going back to a default writes its text; the key is not removed.
  restarted.set_pinyin_search(PinyinSearchMode::FollowSystem);
  restarted.set_double_tap_locate(DoubleTapLocate::CenterInView);
  EXPECT_EQ(stored().at(2), "auto");
  EXPECT_EQ(stored().at(0), "center");
}

// The value is read once: a file changed behind the cell's back does not change what it answers.
TEST_F(AppSettingsTest, TheValueIsLoadedOnFirstUseOnly) {
  store(R"({"3":"0"})");
  AppSettingsCell cell(file());
  // This first call loads the value and fixes the answer for the next one.
  EXPECT_FALSE(cell.current().search_ime);
  store(R"({"3":"1"})");
  EXPECT_FALSE(cell.current().search_ime);
  // load() goes to the file every time, so it sees the new text while current() still gives the
  // old one.
  EXPECT_TRUE(cell.load().search_ime);
}

TEST_F(AppSettingsTest, TheSpeedFollowsTheSliderAndIsWrittenAtTheEndOfTheDrag) {
  AppSettingsCell cell(file());
  EXPECT_TRUE(cell.set_key_move_speed(0.0f, false));
  EXPECT_FLOAT_EQ(cell.current().key_move_speed, 0.1f);
  EXPECT_TRUE(cell.set_key_move_speed(0.5f, false));
  // Halfway along the slider: 0.5 * 4.9 + 0.1 = 2.55.
  EXPECT_FLOAT_EQ(cell.current().key_move_speed, 2.55f);
  EXPECT_FALSE(std::filesystem::exists(file()));  // nothing written during the drag

  EXPECT_TRUE(cell.set_key_move_speed(1.0f, true));
  // Compared exactly, unlike the drag values, because the text checked next must be "5" and a
  // neighbouring float would print differently.
  EXPECT_EQ(cell.current().key_move_speed, 5.0f);
  EXPECT_EQ(stored().at(1), "5");
  cell.set_key_move_speed(0.0f, true);
  EXPECT_EQ(stored().at(1), "0.1");
  cell.set_key_move_speed(0.5f, true);
  EXPECT_EQ(stored().at(1), "2.55");
  // Exact equality again: the text "2.55" must parse to the very float the first cell holds, not
  // just one close to it.
  EXPECT_EQ(AppSettingsCell(file()).current().key_move_speed, cell.current().key_move_speed);
}

// A store that cannot be written keeps the new value for the rest of the run.
TEST_F(AppSettingsTest, AFailedWriteKeepsTheNewValue) {
  // A plain file stands where the path needs a folder, so the write fails whatever rights the user
  // running the test has.
  std::ofstream(dir.file("not_a_folder")) << "x";
  AppSettingsCell cell(dir.file("not_a_folder") / "settings.json");
  cell.set_search_ime(false);
  EXPECT_FALSE(cell.current().search_ime);
  // The other way to lose a write: with an empty path there is no file to load or save, so the
  // cell begins from the defaults and keeps changes in memory only.
  AppSettingsCell nowhere{std::filesystem::path()};
  nowhere.set_double_tap_locate(DoubleTapLocate::WalkToPoint);
  EXPECT_EQ(nowhere.current().double_tap_locate, DoubleTapLocate::WalkToPoint);
}

// Search tasks read the process's settings on runtime workers, which the exit stops only after the static
// objects made after the runtime are destroyed: the process's cell outlives them all.
TEST_F(AppSettingsTest, TheProcessCellOutlivesTheStaticObjects) {
  // The threadsafe style starts the test program anew for the child, so the process cell is first
  // made there, after the data folder has been set. The cell takes its path once, on that first
  // use.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
        kshell::set_app_folder_name("settings.outlive.test");
        AppSettingsCell::process().set_search_ime(false);
        klib::testing::check_after_static_destructors([] {
          // The default is true and false was stored just before, so a load that no longer reaches
          // the file gives itself away by returning true.
          return AppSettingsCell::process().load().search_ime ? "the process's settings cell was destroyed" : nullptr;
        });
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace knockrow
