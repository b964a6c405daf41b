// The bytes are a whole database file: its head, chunk table, the record of an unfinished sync and the
// boxes' data. The file is loaded on the in-memory file layer and read as its users would (every box, the
// schema's tree, every bytes list and loose list). A damaged file must give errors, never stop the process.
// Seeds: the files `KDB_FUZZ_SEEDS=folder build/kdb/kdb_test --gtest_filter='DamagedFileTest.Seeds*'` writes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kdb/testing/fault_file_system.h"
#include "kdb/testing/read_all.h"
#include "kdb/testing/test_db.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A path of its own for each input: a database's file is let go by its last holder, which may be a job
  // finishing on the runtime after the handle here is gone.
  static uint64_t n = 0;
  std::string path = "fuzz" + std::to_string(n++) + ".db";
  kdb::testing::FaultFileSystem fs;
  fs.set_contents(path, std::vector<uint8_t>(data, data + size));
  auto db = kdb::testing::run(kdb::DB::load(kdb::testing::quiet_options(), path, fs));
  if (!db) return 0;
  kdb::testing::read_all(**db);
  return 0;
}
