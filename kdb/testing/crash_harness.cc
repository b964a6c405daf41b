/*
 * Turns one recorded workload into many possible files after a crash and checks what each loads
 * as. CrashRecorder stores the durable and the current bytes at each observed change;
 * for_each_crash_image mixes the two into images and hands each to a callback. A callback can pass
 * the image to load_image, which opens it, checks that its chunks tile the chunk area, and returns
 * a snapshot to compare with an expected state.
 */
#include "kdb/testing/crash_harness.h"
#include "kdb/db_core.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_set>

#include "kdb/db_context/db_context.h"
#include "kdb/db_storage/file_head.h"
#include "kdb/db_storage/storage_manager/storage_manager_single.h"
#include "kdb/testing/test_db.h"

namespace kdb::testing {

namespace {

// The unit in which a torn page mixes old and new bytes.
constexpr uint64_t kSector = 512;
// Up to 4 changed pages give at most 16 subsets per file length; each further page would double
// that.
constexpr size_t kAllSubsetsUpTo = 4;

// Failures are reported through `error`, and the pieces gathered so far are still returned, so the
// caller must look at `error` before relying on the result.
std::vector<ChunkList> live_pieces(DB& db, SingleStorageManager& sm, DBBoxMetaData& list, std::string& error) {
  std::vector<ChunkList> pieces;
  auto add = [&](uint32_t first) {
    auto chain = sm.piece_chunks(first);
    if (!chain) {
      error = "piece " + std::to_string(first) + ": " + chain.error().message();
      return;
    }
    pieces.push_back(std::move(*chain));
  };
  add(db.head().root_chunk);
  pieces.push_back(*list.chunks);
  auto header = db.core().box_info_list(list, sm);
  if (!header) {
    error = header.error().message();
    return pieces;
  }
  for (uint64_t id = 0; id < header->slots(); ++id) {
    auto piece = CLooseList(list, sm, db.pages()).read_box_info_piece(*header, id);
    if (piece && *piece) add((*piece)->first_chunk);
  }
  return pieces;
}

}  // namespace

DbState snapshot(DB& db) {
  return run([&]() -> klib::Future<DbState> {
    DbState state;
    auto sm = co_await db.core().storage_lock().lock();
    CLooseListInfo header;
    {
      // The inner scope gives the list lock back before the loop opens boxes; the storage lock is
      // held to the end, across all the reads.
      auto list = co_await db.core().box_info_lock()->lock();
      auto h = db.core().box_info_list(*list, *sm);
      EXPECT_TRUE(h) << h.error().message();
      header = h.value_or(CLooseListInfo{});
    }
    for (uint32_t id = 0; id < header.slots(); ++id) {
      auto box = co_await DBCacheWrite::box_entry(db, *sm, id);
      if (!box) {
        // An id without a box is expected and leaves no entry in the state; another error fails
        // the test, but the remaining ids are still read.
        EXPECT_EQ(box.error().kind(), DBErrorKind::ValueNotFound) << box.error().message();
        continue;
      }
      auto meta = co_await (*box)->lock();
      BoxState& s = state[id];
      s.data_type = meta->effective_data_type();
      // Sized first, because the read fills exactly the span it is given.
      s.bytes.resize(meta->view_len());
      auto r = DBCacheWrite::read(*meta, s.bytes, 0, *sm, db.pages());
      EXPECT_TRUE(r) << r.error().message();
    }
    co_return state;
  }());
}

std::string check_chunk_space(DB& db) {
  // Tries the locks instead of waiting for them, so a call while either is held returns a message
  // rather than blocking.
  auto sm = db.core().storage_lock().try_lock();
  auto list = db.core().box_info_lock()->try_lock();
  if (!sm || !list) return "database is locked";
  std::string error;
  auto pieces = live_pieces(db, **sm, **list, error);
  if (!error.empty()) return error;
  const auto& table = (*sm)->chunk_table();
  std::map<uint64_t, uint64_t> spans;
  auto add = [&](uint64_t pos, uint32_t idx, const char* what) {
    // An entry without a position takes no room in the file, so it has no part in the tiling.
    if (pos == kNoPos) return true;
    // Finds two owners of the same start position. Chunks that overlap from different starts are
    // left to the walk below.
    if (!spans.emplace(pos, table[idx].size()).second) {
      error = fmt::format("{} chunk {} at {} is used twice", what, idx, pos);
      return false;
    }
    return true;
  };
  for (const ChunkList& piece : pieces) {
    for (auto [pos, idx] : piece.parts) {
      if (!add(pos, idx, "piece")) return error;
    }
  }
  for (auto [pos, idx] : (*sm)->deferred_free()) {
    if (!add(pos, idx, "deferred")) return error;
  }
  for (int k = 0; k < kChunkClasses; ++k) {
    for (auto [pos, idx] : (*sm)->free_set(k)) {
      if (!add(pos, idx, "free")) return error;
    }
  }
  // The map is ordered by position, so each chunk must start where the one before ended. After a
  // 512-byte chunk at 1,024 the next must be at 1,536: 2,048 would be a gap, 1,280 an overlap.
  uint64_t at = (*sm)->head().table_end;
  for (auto [pos, size] : spans) {
    if (pos != at) return fmt::format("chunk space has a gap or an overlap at {} (chunk at {})", at, pos);
    at += size;
  }
  // The walk alone can't notice chunks missing at the end of the area; this comparison does.
  if (at != (*sm)->head().table_end + (*sm)->head().area_len) {
    return fmt::format("chunks end at {}, the chunk area at {}", at, (*sm)->head().table_end + (*sm)->head().area_len);
  }
  return {};
}

DBResult<DbState> load_image(const std::vector<uint8_t>& image, DBOptions options) {
  // Declared before the database so that it is destroyed after it.
  FaultFileSystem fs;
  fs.set_contents("crash.db", image);
  auto db = run(DB::load(options, "crash.db", fs));
  if (!db) return std::unexpected(db.error());
  std::string space = check_chunk_space(**db);
  EXPECT_EQ(space, "");
  {
    // Nothing of an interrupted sync stays pending once the load is done.
    auto sm = (*db)->core().storage_lock().try_lock();
    // The lock taken for these checks ends with this scope, because snapshot() waits for the same
    // lock.
    EXPECT_EQ((*sm)->head().head_record_pos, 0u);
    EXPECT_EQ((*sm)->saved_head(), (*sm)->head());
    EXPECT_TRUE((*sm)->bak_list().empty());
  }
  return snapshot(**db);
}

std::vector<uint8_t> image_killed_before_first_sync() {
  // Bytes that no serialize call below covers stay zero.
  std::vector<uint8_t> image(2048);
  DBHeadInfo{}.serialize(std::span(image).subspan<kHeadInfoPos, DBHeadInfo::kSize>());
  // The area as the create's first allocations carved it; the sync grew the file before it wrote anything.
  const SSingleHeadPtrs empty_table{SingleStorageManager::kNewTablePos, 0, 1024, 512, 0};
  SafeMetaDup::with(SafeMetaPart{{}, {}, empty_table})
      .serialize(std::span(image).subspan<kSafeMetaPos, SafeMetaDup::kSize>());
  HeadMeta{}.serialize(std::span(image).subspan<kHeadMetaPos, HeadMeta::kSize>());
  return image;
}

CrashRecorder::CrashRecorder(FaultFileSystem& fs, std::filesystem::path path) : fs_(fs), path_(path.string()) {
  // The callback holds `this`, so the recorder must stay at one address and the file system must
  // outlive it. Assigning it replaces an observer set earlier.
  fs_.observer = [this](const std::string& p) {
    if (p == path_) points_.push_back({fs_.durable(p), fs_.contents(p)});
  };
}

CrashRecorder::~CrashRecorder() { fs_.observer = nullptr; }

void for_each_crash_image(const std::vector<CrashPoint>& points, uint64_t seed, size_t random_per_point,
                          const std::function<void(const std::vector<uint8_t>&)>& check) {
  // One generator serves all points, so the same seed and points give the same images in the same
  // order.
  std::mt19937_64 rng(seed);
  std::unordered_set<size_t> seen;  // hashes of the images checked
  auto emit = [&](const std::vector<uint8_t>& image) {
    size_t hash =
        std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
    // The set spans all points, since neighbouring points often produce the same image.
    if (seen.insert(hash).second) check(image);
  };
  constexpr uint64_t kPage = FaultFileSystem::kPage;
  for (const CrashPoint& p : points) {
    std::vector<uint64_t> dirty;
    for (uint64_t start = 0; start < p.now.size(); start += kPage) {
      uint64_t end = std::min<uint64_t>(start + kPage, p.now.size());
      // A page reaching past the durable end counts as changed, and testing that first keeps
      // memcmp inside the durable bytes.
      if (end > p.durable.size() || std::memcmp(&p.now[start], &p.durable[start], end - start) != 0) {
        dirty.push_back(start);
      }
    }
    std::vector<size_t> lengths{p.durable.size()};
    if (p.now.size() != p.durable.size()) lengths.push_back(p.now.size());
    // One byte of choice per page: 0 old, 1 new, 2 torn.
    auto build = [&](size_t len, const std::vector<uint8_t>& choice) {
      std::vector<uint8_t> image = p.durable;
      // Growing fills the new tail with zeros, which remain wherever a page's new bytes are not
      // taken.
      image.resize(len);
      for (size_t i = 0; i < dirty.size(); ++i) {
        uint64_t start = dirty[i];
        // Clipping to `len` drops pages past the chosen length: with 4,096 durable bytes and `len`
        // 4,096, a changed page at 4,096 copies nothing. Clipping to the current size keeps reads
        // inside `now` after a file shrank.
        uint64_t end = std::min<uint64_t>({start + kPage, len, p.now.size()});
        for (uint64_t s = start; s < end; s += kSector) {
          bool take_new = choice[i] == 1 || (choice[i] == 2 && (rng() & 1));
          // The last sector may be short: 1,000 bytes copy as 512 and 488.
          if (take_new) std::memcpy(&image[s], &p.now[s], std::min(kSector, end - s));
        }
      }
      return image;
    };
    for (size_t len : lengths) {
      if (dirty.size() <= kAllSubsetsUpTo) {
        // Bit i of the mask picks changed page i, so mask 5 of three pages takes the first and
        // third. With no changed page, mask 0 still emits the durable image.
        for (uint64_t mask = 0; mask < (uint64_t(1) << dirty.size()); ++mask) {
          std::vector<uint8_t> choice(dirty.size());
          for (size_t i = 0; i < dirty.size(); ++i) choice[i] = (mask >> i) & 1;
          emit(build(len, choice));
        }
      } else {
        // Too many pages for every subset: only none and all are certain, and the random images
        // below cover mixtures.
        emit(build(len, std::vector<uint8_t>(dirty.size(), 0)));
        emit(build(len, std::vector<uint8_t>(dirty.size(), 1)));
      }
    }
    // Torn pages arise only here. Without a changed page there is nothing to vary, so the draws
    // are skipped.
    for (size_t r = 0; r < random_per_point && !dirty.empty(); ++r) {
      std::vector<uint8_t> choice(dirty.size());
      for (auto& c : choice) c = uint8_t(rng() % 3);
      emit(build(lengths[rng() % lengths.size()], choice));
    }
  }
}

}  // namespace kdb::testing
