/*
 * Checks the JSON text form, the merging and error paths of the store, and its behaviour when the
 * process dies in the middle of a save. Most tests work on a file in their own temporary folder
 * and compare its raw contents with what the store reports. The kill test starts a second process
 * that saves without end, kills it and reads what is left. The two processes share only a rule
 * that ties each value's length to its letter, so a cut or mixed value can be recognised from the
 * file alone.
 */
#include "kgui/platform/window_manage/keyed_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <sstream>

#include "kdb/testing/temp_dir.h"
#include "kgui/testing/child_process.h"

namespace kgui {
namespace {

using kdb::testing::TempDir;

std::string contents(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

TEST(KeyedValues, EncodeCompactWithShortAndLowerCaseEscapes) {
  struct Case {
    KeyedValues values;
    std::string text;
  };
  const Case cases[] = {
      {{}, "{}"},
      {{{0, "1.5"}}, R"({"0":"1.5"})"},
      {{{1, "\"Dark\""}, {0, "1.0"}}, R"({"0":"1.0","1":"\"Dark\""})"},
      {{{255, "\x01\x1f\b\f\n\r\t\\/é"}}, R"({"255":"\u0001\u001f\b\f\n\r\t\\/é"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encode_keyed_values(c.values), c.text);
    EXPECT_EQ(parse_keyed_values(c.text), c.values) << c.text;
  }
}

TEST(KeyedValues, ParseAcceptsOnlyObjectsOfByteKeysToStrings) {
  EXPECT_EQ(parse_keyed_values(""), KeyedValues{});
  EXPECT_EQ(parse_keyed_values(" {\n\"2\" : \"a\" ,\t\"2\":\"b\"} "), (KeyedValues{{2, "b"}}));
  // A single space is refused although empty text is accepted. The last two texts hold a valid
  // object followed by something else.
  for (const char* bad : {" ", "{", "[]", "\"x\"", R"({"256":"x"})", R"({"-1":"x"})", R"({"a":"x"})", R"({"":"x"})",
                          R"({"1":1})", R"({"1":null})", R"({"1":"x"} x)", R"({"1":"x"}{})"}) {
    EXPECT_FALSE(parse_keyed_values(bad)) << bad;
  }
}

TEST(KeyedStore, SavesMergeIntoTheFileAndSkipUnchangedValues) {
  TempDir dir;
  auto file = dir.file("s.json");
  KeyedStore a = KeyedStore::load(file);  // a missing file is an empty store
  // Loaded before a saves, so b's snapshot lacks key 3; the key survives b's save only because
  // save reads the file again.
  KeyedStore b = KeyedStore::load(file);
  a.set(3, "x");
  b.set(7, "y");
  ASSERT_TRUE(a.save());
  ASSERT_TRUE(b.save());
  EXPECT_EQ(contents(file), R"({"3":"x","7":"y"})");
  EXPECT_EQ(b.saved(), (KeyedValues{{3, "x"}, {7, "y"}}));
  EXPECT_EQ(b.get(3), "x");
  b.set(3, "pending");
  EXPECT_EQ(b.get(3), "pending");
  EXPECT_EQ(b.get(9), std::nullopt);

  struct stat before, after;
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  // The snapshot in a still lacks key 7, so skipping the write depends on comparing with the file
  // and not with a's own entries.
  a.set(7, "y");  // what the file already holds
  ASSERT_TRUE(a.save());
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // a rewrite would have renamed a new file over it
  EXPECT_EQ(a.saved(), (KeyedValues{{3, "x"}, {7, "y"}}));

  // Emptying the file drops keys 3 and 7 without counting as damage, so only the new key remains.
  write_file(file, "");
  KeyedStore c = KeyedStore::load(file);
  c.set(0, "1.0");
  ASSERT_TRUE(c.save());
  EXPECT_EQ(contents(file), R"({"0":"1.0"})");
}

TEST(KeyedStore, ADamagedFileReadsAsEmptyAndIsKeptAsideByTheNextSave) {
  TempDir dir;
  auto file = dir.file("s.json");
  // Covers JSON that is cut off, text that is only blanks, and valid JSON with a key above 255.
  // From the second round on, the rename must also replace the previous ".damaged" file.
  for (const char* damaged : {"{\"0\":\"1.0\"", "   ", "{\"300\":\"x\"}"}) {
    write_file(file, damaged);
    EXPECT_FALSE(KeyedStore::read(file));
    KeyedStore s = KeyedStore::load(file);
    EXPECT_EQ(s.saved(), KeyedValues{});
    s.set(1, "null");
    ASSERT_TRUE(s.save()) << damaged;
    EXPECT_EQ(contents(file), R"({"1":"null"})");
    EXPECT_EQ(contents(dir.file("s.json.damaged")), damaged);
  }
}

TEST(KeyedStore, AFailedWriteReportsAnErrorAndKeepsTheFile) {
  TempDir dir;
  auto file = dir.file("s.json");
  write_file(file, R"({"1":"a"})");
  // Opening a directory for writing fails even for root, which a permission change would not
  // ensure. The name must match the suffix that replace_file appends.
  std::filesystem::create_directory(dir.file("s.json.tmp"));  // the temporary file cannot be made
  KeyedStore s = KeyedStore::load(file);
  s.set(1, "b");
  auto saved = s.save();
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("s.json.tmp"), std::string::npos) << saved.error();
  EXPECT_EQ(contents(file), R"({"1":"a"})");
  EXPECT_EQ(s.saved(), (KeyedValues{{1, "a"}}));
}

// Saves values of changing lengths for ever: each value is one letter repeated, its length tied to the letter.
TEST(KeyedStoreChild, SavesForEver) {
  // An ordinary run passes no path and skips, since the loop below has no end.
  const char* path = testing::child_arg();
  if (!path) GTEST_SKIP() << "run by KeyedStore tests as a child";
  for (uint64_t i = 0;; ++i) {
    KeyedStore s = KeyedStore::load(path);
    char letter = static_cast<char>('a' + i % 26);
    // The length is 100 for 'a', 197 for 'b' and 2525 for 'z', so successive saves both grow and
    // shrink the file.
    s.set(static_cast<uint8_t>(i % 3), std::string(100 + (letter - 'a') * 97, letter));
    ASSERT_TRUE(s.save());
    // Reported after the first save has finished, so the parent never kills a child before the
    // file exists.
    if (i == 0) testing::say_ready();
  }
}

TEST(KeyedStore, KillsDuringSavesLeaveACompleteFile) {
  TempDir dir;
  auto file = dir.file("s.json");
  std::mt19937 rng(7);
  // The rounds share one file, so each child starts from whatever the last killed one left, a
  // stale temporary file included.
  for (int round = 0; round < 25; ++round) {
    testing::ChildProcess child("KeyedStoreChild.SavesForEver", file.string());
    ASSERT_TRUE(child.ready());
    // A delay of 0 to 20 ms lets the kill land at different steps of a save; the fixed seed
    // repeats the same delays.
    usleep(std::uniform_int_distribution<int>(0, 20000)(rng));
    int status = child.kill();
    // A child whose own save failed would exit by itself and not by a signal.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended before it was killed";
    auto values = KeyedStore::read(file);
    ASSERT_TRUE(values) << values.error() << "\n" << contents(file);
    // An empty file parses without error, so success alone would not show that the entries
    // survived.
    ASSERT_FALSE(values->empty());
    for (const auto& [key, value] : *values) {
      ASSERT_FALSE(value.empty());
      EXPECT_EQ(value, std::string(100 + (value[0] - 'a') * 97, value[0])) << "key " << int(key);
    }
  }
}

}  // namespace
}  // namespace kgui
