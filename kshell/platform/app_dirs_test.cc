/*
 * Checks the folder rules first as plain functions over hand-made environments, then against the
 * real file system and process state. The later tests change things the whole process shares (the
 * umask, XDG_DATA_HOME and the stored name), so the first two are put back before an assertion can
 * leave the test early. The last test runs in a child process because it has to watch that process
 * exit.
 */
#include "kshell/platform/app_dirs.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "klib/testing/after_static_destructors.h"

namespace kshell {
namespace {

constexpr std::string_view kName = "knockrow.domino.sandbox.app";

TEST(AppDirs, FolderTable) {
  struct Row {
    FolderEnv env;
    bool sandboxed;
    std::string data, cache;  // "!" + error text when the folder is unknown
  };
  const Row rows[] = {
      {{"/home/a", {}, {}},
       false,
       "/home/a/.local/share/" + std::string(kName),
       "/home/a/.cache/" + std::string(kName)},
      {{"/home/a", "/d", "/c"}, false, "/d/" + std::string(kName), "/c/" + std::string(kName)},
      // Relative XDG values are not valid and are ignored.
      {{"/home/a", "rel", "rel"},
       false,
       "/home/a/.local/share/" + std::string(kName),
       "/home/a/.cache/" + std::string(kName)},
      // Sandboxed: no per-app folder.
      {{"/home/a", {}, {}}, true, "/home/a/.local/share", "/home/a/.cache"},
      {{{}, {}, {}}, false, "!Failed to get app data dir", "!Failed to get app cache dir"},
      {{{}, "/d", {}}, false, "/d/" + std::string(kName), "!Failed to get app cache dir"},
  };
  for (const Row& r : rows) {
    // Folds path and error into one string so that a single column holds either outcome; expected
    // paths start with '/', so "!" cannot be mistaken for one.
    auto show = [](const std::expected<std::filesystem::path, std::string>& p) {
      return p ? p->string() : "!" + p.error();
    };
    EXPECT_EQ(show(app_data_path(r.env, r.sandboxed, kName)), r.data);
    EXPECT_EQ(show(app_cache_path(r.env, r.sandboxed, kName)), r.cache);
  }
}

TEST(AppDirs, SandboxAndBundleRules) {
  EXPECT_FALSE(sandbox_rule("/home/a"));
  EXPECT_FALSE(sandbox_rule("/Users/a"));
  EXPECT_TRUE(sandbox_rule("/Users/a/Library/Containers/x/Data"));
  EXPECT_TRUE(bundle_rule(false, "/Applications/Knockrow.app"));
  // Four bytes is the shortest path that passes; "app" below has three and lacks the dot.
  EXPECT_TRUE(bundle_rule(false, ".app"));
  EXPECT_FALSE(bundle_rule(false, "app"));
  EXPECT_FALSE(bundle_rule(false, "/usr/bin/knockrow"));
  EXPECT_FALSE(bundle_rule(false, std::nullopt));
  EXPECT_TRUE(bundle_rule(true, std::nullopt));
}

TEST(AppDirs, CreatesMissingParentsWithOpenMode) {
  char tmpl[] = "/tmp/app_dirs_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::filesystem::path root(tmpl);
  // With a usual umask of 022 the folders would come out as 0755, hiding the mode that mkdir was
  // given.
  mode_t old = umask(0);
  auto made = ensure_dir(root / "a" / "b");
  auto again = ensure_dir(root / "a" / "b");
  umask(old);
  ASSERT_TRUE(made) << made.error();
  EXPECT_TRUE(again);
  struct stat st {};
  // Looks at the parent "a", not the leaf, to show that intermediate folders get the same mode.
  ASSERT_EQ(stat((root / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0777u);
  // A file in the way is an error, not a folder.
  std::FILE* f = std::fopen((root / "file").c_str(), "w");
  std::fclose(f);
  // Here mkdir reports EEXIST, which is tolerated, and the closing stat check refuses the file. In
  // the next case mkdir itself fails, as a parent is no folder.
  EXPECT_FALSE(ensure_dir(root / "file"));
  EXPECT_FALSE(ensure_dir(root / "file" / "sub"));
  std::filesystem::remove_all(root);
}

TEST(AppDirs, ProcessFoldersUseTheStoredName) {
  char tmpl[] = "/tmp/app_dirs_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  // mkdtemp has filled in `tmpl` with an absolute path, which base_dir requires before it prefers
  // the variable to the home folder.
  setenv("XDG_DATA_HOME", tmpl, 1);
  set_app_folder_name(std::string(kName));
  auto dir = app_data_dir();
  unsetenv("XDG_DATA_HOME");
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, std::filesystem::path(tmpl) / kName);
  EXPECT_TRUE(std::filesystem::is_directory(*dir));
  std::filesystem::remove_all(tmpl);
}

// Threads that the exit leaves running (the blocking pool's busy ones) ask for the folders while the static
// objects are destroyed: the stored name must outlive them all.
TEST(AppDirs, TheStoredNameOutlivesTheStaticObjects) {
  // This style runs the test again in a fresh process, so the statement sets the name itself and
  // relies on nothing stored by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // std::exit runs the static destructors, the phase under test, which _exit would skip. Any other
  // exit code, or death by a signal, fails the test.
  EXPECT_EXIT(
      {
        set_app_folder_name(std::string(kName));
        klib::testing::check_after_static_destructors(
            [] { return app_folder_name() == kName ? nullptr : "the stored folder name was destroyed"; });
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kshell
