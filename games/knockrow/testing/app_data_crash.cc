/*
 * Opens the app data store in a crash child, records step numbers for it, and reads the scene rows
 * back from a copy of its database. The child's side ends the process on failure, with status 5
 * for the store and 3 for the acknowledgement file; the test's side adds a test failure and
 * returns nothing.
 */
#include "games/knockrow/testing/app_data_crash.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "kdb/testing/crash_server.h"
#include "kdb/testing/test_db.h"

namespace knockrow::testing {

using kdb::testing::run;

CrashChildStore open_crash_child_store(const std::string& path) {
  auto loaded = run(kdb::DB::load(kdb::DBOptions{}, path, kdb::testing::no_flush_fs()));
  auto data = loaded ? run(AppData::open_in(*loaded)) : GameResult<AppData>(std::unexpected(GameError("no db")));
  if (!data) {
    std::fprintf(stderr, "the child cannot open %s: %s\n", path.c_str(), data.error().text().c_str());
    kdb::testing::report_loaded(false);
    _exit(5);
  }
  FILE* acks = std::fopen(kdb::testing::acks_path(path).c_str(), "ab");
  if (!acks) _exit(3);
  // Success is reported only once both the store and the file are open.
  kdb::testing::report_loaded(true);
  return CrashChildStore{std::move(*data), acks};
}

void acknowledge(FILE* acks, uint64_t k) {
  // The flush hands the bytes to the kernel, so they outlast a kill of this process.
  if (std::fwrite(&k, sizeof k, 1, acks) != 1 || std::fflush(acks) != 0) _exit(3);
}

std::optional<SceneRows> rows_left_by_child(const std::string& path, const std::string& copy) {
  // copy_file fails on an existing target, so a copy left by an earlier round has to go first.
  std::filesystem::remove(copy);
  std::filesystem::copy_file(path, copy);
  auto db = run(kdb::DB::load(kdb::testing::quiet_options(), copy, kdb::testing::no_flush_fs()));
  if (!db) {
    ADD_FAILURE() << db.error().message();
    return std::nullopt;
  }
  auto data = run(AppData::open_in(*db));
  if (!data) {
    ADD_FAILURE() << data.error().text();
    return std::nullopt;
  }
  auto rows = run(data->all_scenes());
  if (!rows) {
    ADD_FAILURE() << rows.error().text();
    return std::nullopt;
  }
  return std::move(*rows);
}

}  // namespace knockrow::testing
