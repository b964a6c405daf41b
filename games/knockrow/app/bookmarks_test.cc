/*
 * Runs the load task on temporary preferences databases and looks at the process-wide table after
 * each load. The three steps depend on their order: the first fills the table, the second must
 * leave that very table in place, and the third replaces it with an empty one.
 */
#include "games/knockrow/app/bookmarks.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "games/knockrow/testing/scene_rows.h"
#include "kdb/testing/temp_dir.h"
#include "klib/task/task.h"

namespace knockrow {
namespace bookmarks_test {

// A preferences database of its own whose bytes list holds `rows`.
struct PrefsWithRows {
  // When opening fails, `prefs` stays null and the destructor has nothing to release.
  explicit PrefsWithRows(const std::vector<std::string>& rows) {
    auto opened = klib::AppRuntime::block_on(kgui::PrefsDB::open(dir.file("prefs.kd").string()));
    EXPECT_TRUE(opened) << (opened ? "" : opened.error());
    if (!opened) return;
    prefs = *opened;
    std::vector<std::vector<uint8_t>> bytes;
    for (const std::string& r : rows) bytes.emplace_back(r.begin(), r.end());
    // Held until the constructor returns. A load can start only after that, since read_bookmarks
    // takes the same lock.
    auto content = klib::AppRuntime::block_on(prefs->content.lock());
    if (!bytes.empty()) testing::push_scene_rows(AppData{content->db, content->list}, bytes);
  }
  ~PrefsWithRows() {
    if (prefs) kgui::PrefsDB::release(prefs);
  }
  OpenPrefs open() {
    return [p = prefs]() -> klib::Future<std::expected<std::shared_ptr<kgui::PrefsDB>, std::string>> { co_return p; };
  }
  // Declared before `prefs`, so it is destroyed after it and the folder outlives the shared
  // pointer.
  kdb::testing::TempDir dir;
  std::shared_ptr<kgui::PrefsDB> prefs;
};

std::string item_json(const std::string& path) { return kgui::BookMarkItem{path, {1, 2, 3}, 4}.to_json(); }

TEST(LoadBookmarks, InstallsTheItemsByPathAnEmptyListSilentlyABadRowNot) {
  {
    // The second row is written by hand, which checks the JSON field names themselves and not just
    // that to_json and from_json agree.
    PrefsWithRows db(
        {item_json("/home/a/pictures"), "{\"app_perm_ver\":1,\"path\":\"/home/a/music\",\"bookmark\":[9]}"});
    ASSERT_TRUE(db.prefs);
    klib::AppRuntime::block_on(load_bookmarks_task(db.open()));
    auto table = bookmark_table();
    ASSERT_TRUE(table->find("/home/a/pictures"));
    ASSERT_TRUE(table->find("/home/a/pictures")->value);
    EXPECT_EQ(table->find("/home/a/pictures")->value->bookmark, (std::vector<uint8_t>{1, 2, 3}));
    ASSERT_TRUE(table->find("/home/a/music"));
    EXPECT_EQ(table->find("/home/a/music")->value->app_perm_ver, 1u);
  }
  const std::shared_ptr<const BookmarkTable> before = bookmark_table();
  {
    // The valid row comes first: it must not be installed either, because one bad row fails the
    // whole read.
    PrefsWithRows db({item_json("/x"), "{\"path\":\"/y\"}"});
    ::testing::internal::CaptureStdout();
    klib::AppRuntime::block_on(load_bookmarks_task(db.open()));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Failed to load bookmark urls: Bytes list get json error : "), std::string::npos) << out;
    // Compares pointers, so even a rebuilt table with equal contents would fail.
    EXPECT_EQ(bookmark_table(), before);  // left as it was
  }
  {
    PrefsWithRows db({});
    ::testing::internal::CaptureStdout();
    klib::AppRuntime::block_on(load_bookmarks_task(db.open()));
    // An empty list is a successful load: it logs nothing and still replaces the earlier table.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(bookmark_table()->find("/home/a/pictures"));
    EXPECT_TRUE(bookmark_table()->root().children.empty());
  }
}

}  // namespace bookmarks_test
}  // namespace knockrow
