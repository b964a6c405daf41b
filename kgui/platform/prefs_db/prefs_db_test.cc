/*
 * Checks the sharing, retrying and crash behaviour of the preferences database, then the settings
 * lookup and the bookmark JSON. The `PrefsDBChild` tests are helpers: they skip themselves unless
 * another test starts them in a child process with a path as argument, which gives a second
 * process that holds the file or dies right after opening it. In the parent, `run` drives each
 * coroutine to its result and `StepClock` replaces real waiting.
 */
#include "kgui/platform/prefs_db/prefs_db.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "kdb/db_schema/bytes_list_loose.h"
#include "kdb/testing/temp_dir.h"
#include "kdb/testing/test_db.h"
#include "kgui/testing/child_process.h"

namespace kgui {
namespace {

using kdb::testing::run;
using kdb::testing::TempDir;

TEST(PrefsDBChild, HoldsTheDatabaseUntilStdinCloses) {
  const char* path = testing::child_arg();
  if (!path) GTEST_SKIP() << "run by PrefsDB tests as a child";
  auto db = run(PrefsDB::open(path));
  ASSERT_TRUE(db) << db.error();
  testing::say_ready();
  char c;
  // The handle stays open while this blocks; the end of input, or a read error, ends the loop.
  while (read(0, &c, 1) == 1) {
  }
}

TEST(PrefsDBChild, OpensANewFileAndIsKilled) {
  const char* path = testing::child_arg();
  if (!path) GTEST_SKIP() << "run by PrefsDB tests as a child";
  auto db = run(PrefsDB::open(path));
  ASSERT_TRUE(db) << db.error();
  testing::say_ready();
  // No destructor or exit handler runs after this signal, so the file keeps only what `open`
  // itself had written.
  raise(SIGKILL);
}

using Handle = std::shared_ptr<PrefsDB>;

Handle open_ok(const std::filesystem::path& path) {
  auto h = run(PrefsDB::open(path.string()));
  EXPECT_TRUE(h) << h.error();
  // A failed open gives null besides the reported failure, so callers check the handle before they
  // use it.
  return h.value_or(nullptr);
}

// Whether the database has the boxes of the list and the map under the schema root.
bool has_layout(const Handle& h) {
  // The handle is a parameter, not a capture, so the coroutine's frame owns a copy; a capture
  // would live in the lambda object instead.
  return run([](Handle h) -> klib::Future<bool> {
    auto c = co_await h->content.lock();
    auto txn = co_await c->db->context();
    auto ctx = co_await txn.lock();
    const kdb::DBSchema& schema = kdb::schema_of(ctx);
    bool all = true;
    // Only children 0 and 1 are looked up; the node at child 2 is not checked.
    for (uint32_t key : {0u, 1u}) all = all && (co_await schema.get_box(ctx, schema.root(), key)).has_value();
    co_return all;
  }(h));
}

TEST(PrefsDB, OpensOfOneFileShareOneHandleUntilTheLastUserReleases) {
  TempDir dir;
  auto path = dir.file("prefs");
  Handle a = open_ok(path);  // a missing file is created
  ASSERT_TRUE(a);
  EXPECT_TRUE(std::filesystem::exists(path));
  std::filesystem::create_symlink(path, dir.file("link"));
  Handle b = open_ok(dir.file("link"));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->canonical_path, std::filesystem::canonical(path).string());
  EXPECT_TRUE(has_layout(a));

  // The count is 3 here, with `a`, `b` and the registry, so this call changes nothing and the open
  // below still finds `b`.
  PrefsDB::release(a);  // b and the registry remain
  a.reset();
  EXPECT_EQ(open_ok(path), b);
  auto flushed = run(PrefsDB::flush(std::move(b)));  // the last user: the registry lets go
  EXPECT_TRUE(flushed) << flushed.error();
  Handle c = open_ok(path);
  EXPECT_NE(c.get(), nullptr);
  // `c` and the registry's reference, with nothing left over from the earlier users.
  EXPECT_EQ(c.use_count(), 2);
  PrefsDB::release(c);
}

TEST(PrefsDB, EmptyFilesAndFilesWithoutTheLayoutOpen) {
  TempDir dir;
  std::ofstream(dir.file("empty")).close();
  Handle e = open_ok(dir.file("empty"));
  ASSERT_TRUE(e);
  EXPECT_TRUE(has_layout(e));
  PrefsDB::release(e);

  // A crash after the database was made but before its layout was durable leaves a bare database.
  {
    // Made directly through kdb, so the file is not empty but has no layout: the open has to load
    // it and then create the collections.
    auto bare = run(kdb::DB::create(kdb::DBOptions{}, dir.file("bare")));
    ASSERT_TRUE(bare) << bare.error().message();
  }
  Handle b;
  // An open that finds the file still locked already retries for about 3 seconds on the system
  // clock; the loop adds further opens if that is not enough.
  for (int i = 0; i < 100 && !b; ++i) {  // the bare database closes in the background
    auto h = run(PrefsDB::open(dir.file("bare").string()));
    if (h) b = *h;
  }
  ASSERT_TRUE(b);
  EXPECT_TRUE(has_layout(b));
  PrefsDB::release(b);
}

// Moves only when slept on.
class StepClock final : public PrefsDBClock {
 public:
  std::chrono::steady_clock::time_point now() override { return t; }
  klib::Future<void> sleep(std::chrono::milliseconds d) override {
    sleeps.push_back(d);
    // Advancing the time here is what lets the open reach its deadline without any real delay.
    t += d;
    co_return;
  }
  std::chrono::steady_clock::time_point t{};
  std::vector<std::chrono::milliseconds> sleeps;
};

TEST(PrefsDB, AFileLockedByAnotherProcessIsRetriedEvery30MsFor3Seconds) {
  TempDir dir;
  auto path = dir.file("prefs");
  testing::ChildProcess holder("PrefsDBChild.HoldsTheDatabaseUntilStdinCloses", path.string());
  ASSERT_TRUE(holder.ready());

  StepClock clock;
  ::testing::internal::CaptureStdout();
  auto h = run(PrefsDB::open(path.string(), clock));
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(h);
  size_t failures = 0;
  // `at` stays on the start of a match, so it must step forward or the same match would be found
  // forever.
  for (size_t at = 0; (at = log.find("Failed to load prefs db: ", at)) != std::string::npos; ++at) ++failures;
  // The first attempt has no sleep before it, so 101 sleeps go with 102 logged failures.
  EXPECT_EQ(failures, clock.sleeps.size() + 1);
  // The check at 3000 ms is not yet past the deadline, so a 101st sleep leads to the attempt at
  // 3030 ms, and the next check ends the open.
  EXPECT_EQ(clock.sleeps.size(), 101u);  // attempts at 0, 30, ..., 3030 ms
  for (auto d : clock.sleeps) EXPECT_EQ(d, std::chrono::milliseconds(30));
  EXPECT_NE(log.find("kgui::platform::prefs_db"), std::string::npos);
  if (!h) {
    EXPECT_NE(log.find(h.error()), std::string::npos);
  }
  // The child has to be gone before the open below, which needs the lock to be free.
  holder.wait_status();
  Handle after = open_ok(path);  // the lock is gone with the child
  EXPECT_TRUE(after);
  PrefsDB::release(after);
}

TEST(PrefsDB, AKillRightAfterANewFilesOpenLeavesAFileThatOpens) {
  TempDir dir;
  auto path = dir.file("prefs");
  testing::ChildProcess child("PrefsDBChild.OpensANewFileAndIsKilled", path.string());
  ASSERT_TRUE(child.ready());
  int status = child.wait_status();
  // A child that failed an assertion would exit normally, so this confirms that it reached the
  // kill.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  Handle h = open_ok(path);
  ASSERT_TRUE(h);
  EXPECT_TRUE(has_layout(h));
  PrefsDB::release(h);
}

TEST(U8KeyedSettings, PendingTextsComeFirstAndEmptyTextsAreAbsent) {
  // Key 1 is in both maps, key 2 has an empty pending text over a saved one, key 3 is only saved,
  // key 4 is saved but empty, and key 5 is in neither.
  U8KeyedSettings s{{{1, "p"}, {2, ""}}, {{1, "s"}, {2, "hidden"}, {3, "saved"}, {4, ""}}};
  EXPECT_EQ(s.get(1), "p");
  EXPECT_EQ(s.get(2), std::nullopt);
  EXPECT_EQ(s.get(3), "saved");
  EXPECT_EQ(s.get(4), std::nullopt);
  EXPECT_EQ(s.get(5), std::nullopt);
}

TEST(BookMarkItem, RoundTripsItsJsonAndRefusesWrongShapes) {
  BookMarkItem item{"/home/a/scenes", {0, 7, 255}, 3};
  EXPECT_EQ(item.to_json(), R"({"path":"/home/a/scenes","bookmark":[0,7,255],"app_perm_ver":3})");
  EXPECT_EQ(BookMarkItem::from_json(item.to_json()), item);
  // The second text has its keys in another order and an unknown one among them, the third is the
  // array form; all three must give the same record.
  for (const char* good : {R"({"path":"/x","bookmark":[],"app_perm_ver":0})",
                           R"({"app_perm_ver":0,"other":[1,2],"bookmark":[],"path":"/x"})", R"(["/x",[],0])"}) {
    EXPECT_EQ(BookMarkItem::from_json(good), (BookMarkItem{"/x", {}, 0})) << good;
  }
  // The objects fail on a value out of range, a missing key, a wrong type or a repeated key; the
  // arrays on their length or a wrong type; the last two texts do not parse at all.
  for (const char* bad :
       {R"({"path":"/x","bookmark":[256],"app_perm_ver":0})", R"({"path":"/x","bookmark":[]})",
        R"({"path":"/x","bookmark":{"a":1},"app_perm_ver":0})", R"({"path":"/x","bookmark":[],"app_perm_ver":-1})",
        R"({"path":1,"bookmark":[],"app_perm_ver":0})", R"({"path":"/x","path":"/y","bookmark":[],"app_perm_ver":0})",
        R"(["/x",[]])", R"(["/x",[],0,1])", R"([1,[],0])", "[", ""}) {
    EXPECT_FALSE(BookMarkItem::from_json(bad)) << bad;
  }
}

}  // namespace
}  // namespace kgui
