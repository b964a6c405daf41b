#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kdb/db.h"
#include "kdb/testing/fault_file_system.h"

namespace kdb::testing {

// What a database holds as its users see it: every box with its data type and committed bytes.
struct BoxState {
  uint16_t data_type = 0;
  std::vector<uint8_t> bytes;
  bool operator==(const BoxState&) const = default;
};
using DbState = std::map<uint32_t, BoxState>;

// The committed state of an open database, read through the write cache.
DbState snapshot(DB& db);
// Checks that the chunks of every piece (root, box-info list, boxes) and of the free sets tile the chunk
// area without a gap or an overlap; returns what is wrong, or nothing.
std::string check_chunk_space(DB& db);

// Loads `image` as a database file on a file layer of its own, checks its chunk space and returns its state.
DBResult<DbState> load_image(const std::vector<uint8_t>& image, DBOptions options = {});

// The file a kill during `DB::create` can leave in its first sync, before the chunk table is written: 2,048
// bytes, the head, the safe meta and the chunk geometry written, the safe meta naming a chunk table of no records
// over a carved chunk area, and no head record pending. The root chunk the head names is outside the table.
std::vector<uint8_t> image_killed_before_first_sync();

// A moment at which the machine could stop: what was durable then, and what the page cache held.
struct CrashPoint {
  std::vector<uint8_t> durable;
  std::vector<uint8_t> now;
};

// Takes a crash point at every write into a file's mapping and every change of its length, for as long as it
// lives. Flushes need no point of their own: a crash just before one is the point of the write before it.
class CrashRecorder {
 public:
  CrashRecorder(FaultFileSystem& fs, std::filesystem::path path);
  ~CrashRecorder();
  CrashRecorder(const CrashRecorder&) = delete;
  CrashRecorder& operator=(const CrashRecorder&) = delete;

  const std::vector<CrashPoint>& points() const { return points_; }

 private:
  FaultFileSystem& fs_;
  std::string path_;
  std::vector<CrashPoint> points_;
};

// Calls `check` with every distinct image a crash at one of `points` could leave: the durable image, with
// the old or the new length, plus any subset of the 4 KiB pages written since, each page whole or torn at
// 512-byte sectors. Every whole-page subset when few pages differ, `random_per_point` random images besides.
void for_each_crash_image(const std::vector<CrashPoint>& points, uint64_t seed, size_t random_per_point,
                          const std::function<void(const std::vector<uint8_t>&)>& check);

}  // namespace kdb::testing
