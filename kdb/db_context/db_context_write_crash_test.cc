// A child process commits and syncs transactions until it is killed with SIGKILL at a random moment; the
// database it leaves must load, hold a consistent chunk space and show exactly the state of the last sync
// it reported or of the sync it was running. Nothing a finished sync wrote may be lost.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kdb/db_context/db_context_write.h"
#include "kdb/db_structure/db_box.h"
#include "kdb/testing/crash_harness.h"
#include "kdb/testing/crash_server.h"
#include "kdb/testing/temp_dir.h"
#include "kdb/testing/test_db.h"

namespace kdb::write_crash_test {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::acks_path;
using testing::no_flush_fs;
using testing::run;

constexpr const char* kServerEnv = "KDB_TXN_CRASH_SERVER";

// The boxes as their users see them: id -> bytes.
using State = std::map<uint32_t, Bytes>;

// One step of the workload: a few changes in one transaction. Both the child (through the database) and the
// parent (on its model) derive the same changes from the seed, the step and the model's ids.
struct Change {
  enum Kind { Write, Resize, Create, Remove } kind;
  uint32_t id = 0;
  uint64_t pos = 0;  // Write: where; Resize, Create: the new length
  Bytes data;
};
struct Step {
  std::vector<Change> changes;
  bool sync = false;
};

// Box ids as the box-info list hands them out: given-back slots last-in first-out, else a new one. The
// schema's boxes are not part of the workload.
struct Model {
  State boxes;
  std::vector<uint32_t> free_ids;
  uint32_t next_id = testing::kFirstFreeBox;

  uint32_t take_id() {
    if (free_ids.empty()) return next_id++;
    uint32_t id = free_ids.back();
    free_ids.pop_back();
    return id;
  }
};

Step make_step(uint64_t seed, uint64_t k, Model& model) {
  std::mt19937_64 rng(seed * 1000003 + k);
  Step step;
  step.sync = rng() % 2 == 0;
  std::vector<uint32_t> ids;
  for (const auto& [id, bytes] : model.boxes) ids.push_back(id);
  int n = 1 + int(rng() % 4);
  uint32_t removed = UINT32_MAX;
  for (int i = 0; i < n; ++i) {
    uint64_t r = rng() % 10;
    if (ids.empty() || r == 0) {
      Change c{Change::Create, model.take_id(), rng() % 3000, {}};
      model.boxes[c.id] = Bytes(c.pos, 0);
      ids.push_back(c.id);
      step.changes.push_back(std::move(c));
      continue;
    }
    uint32_t id = ids[rng() % ids.size()];
    if (id == removed) continue;
    Bytes& bytes = model.boxes[id];
    if (r == 1 && ids.size() > 2 && removed == UINT32_MAX) {
      removed = id;
      step.changes.push_back({Change::Remove, id, 0, {}});
    } else if (r == 2) {
      uint64_t len = rng() % (2 * bytes.size() + 500);
      bytes.resize(len, 0);
      step.changes.push_back({Change::Resize, id, len, {}});
    } else {
      uint64_t pos = rng() % (bytes.size() + 300);
      Bytes data(rng() % 5000);
      for (auto& b : data) b = uint8_t(rng());
      if (bytes.size() < pos + data.size()) bytes.resize(pos + data.size(), 0);
      std::copy(data.begin(), data.end(), bytes.begin() + pos);
      step.changes.push_back({Change::Write, id, pos, std::move(data)});
    }
  }
  // A removal takes effect at commit and gives the slot back then.
  if (removed != UINT32_MAX) {
    model.boxes.erase(removed);
    model.free_ids.push_back(removed);
  }
  return step;
}

// The child: loads the database and runs the workload until it is killed, acknowledging every finished sync.
void run_child(const std::string& path, uint64_t seed) {
  auto loaded = run(DB::load(testing::quiet_options(), path, no_flush_fs()));
  if (!loaded) {
    std::fprintf(stderr, "the child cannot load %s: %s\n", path.c_str(), loaded.error().message().c_str());
    testing::report_loaded(false);
    _exit(5);
  }
  std::shared_ptr<DB> db = std::move(*loaded);
  int acks = ::open(acks_path(path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (acks < 0) _exit(3);
  testing::report_loaded(true);
  Model model;
  std::map<uint32_t, DBBox> boxes;
  for (uint64_t k = 0;; ++k) {
    Step step = make_step(seed, k, model);
    bool ok = run([&]() -> klib::Future<bool> {
      auto txn = co_await db->context();
      {
        auto l = co_await txn.lock();
        for (const Change& c : step.changes) {
          if (c.kind == Change::Create) {
            auto created = co_await DBContextWrite::create_box(l, c.pos);
            if (!created) co_return false;
            boxes.insert_or_assign(c.id, DBBox(*created));
            continue;
          }
          if (!boxes.contains(c.id)) {
            auto entry = co_await DBCacheWrite::box_entry(*db, l.storage(), c.id);
            if (!entry) co_return false;
            boxes.insert_or_assign(c.id, DBBox(*entry));
          }
          const DBBox& box = boxes.at(c.id);
          BoxResult<void> r;
          if (c.kind == Change::Remove) {
            if (!co_await DBContextWrite::remove_box(l, c.id)) co_return false;
            boxes.erase(c.id);
          } else if (c.kind == Change::Resize) {
            r = co_await box.set_len(l, c.pos);
          } else {
            r = co_await box.ensure_len(l, c.pos + c.data.size());
            if (r) r = co_await box.write(l, c.pos, c.data);
          }
          if (!r) co_return false;
        }
        if (step.sync && !co_await DBContextWrite::commit_and_sync(l)) co_return false;
      }
      co_return bool(co_await DBContextWrite::commit(std::move(txn)));
    }());
    if (!ok) _exit(2);
    if (step.sync) {
      uint64_t acked = k;
      if (write(acks, &acked, sizeof acked) != sizeof acked) _exit(3);
    }
  }
}

[[maybe_unused]] const bool crash_server = testing::register_crash_server(kServerEnv, run_child);

// Syncs through a transaction that changed nothing.
DBResult<void> sync(DB& db) {
  return run([&]() -> klib::Future<DBResult<void>> {
    auto txn = co_await db.context();
    auto l = co_await txn.lock();
    auto r = co_await DBContextWrite::commit_and_sync(l);
    co_await txn.release();
    co_return r;
  }());
}

class TxnCrashTest : public ::testing::Test {};

TEST_F(TxnCrashTest, KilledCommitsAndSyncsLoseNoSyncedState) {
  std::mt19937_64 rng(2024);
  testing::CrashServer server(kServerEnv);
  testing::TempDir dir;
  std::string fresh = dir.file("fresh.kdb").string();
  {
    auto db = run(DB::create(testing::quiet_options(), fresh, no_flush_fs()));
    ASSERT_TRUE(db) << db.error().message();
    ASSERT_TRUE(sync(**db));
  }
  std::string path = dir.file("crash.kdb").string();
  std::string copy = dir.file("copy.kdb").string();
  const int wanted = testing::crash_runs() / 4;  // kills that land after an acknowledged sync
  for (int iteration = 0; server.wants_more(iteration, wanted); ++iteration) {
    uint64_t seed = rng();
    auto delay = std::chrono::microseconds(rng() % 5000);
    auto acked = server.run_killed(fresh, path, seed, delay);
    ASSERT_TRUE(acked) << "run " << iteration << ": " << acked.error();
    int64_t last_ack = *acked;

    // The states at the syncs: the one acknowledged last and the one the child may have been running.
    Model model;
    auto synced = testing::synced_states(
        last_ack, [&](uint64_t k) { return make_step(seed, k, model).sync; }, [&] { return model.boxes; });

    // The dead child's bytes are final, but its lock may still hold the file: load a copy.
    std::filesystem::remove(copy);
    std::filesystem::copy_file(path, copy);
    auto db = run(DB::load(testing::quiet_options(), copy, no_flush_fs()));
    ASSERT_TRUE(db) << "run " << iteration << ": " << db.error().message();
    ASSERT_EQ(testing::check_chunk_space(**db), "") << "run " << iteration;
    State loaded;
    for (auto& [id, box] : testing::snapshot(**db)) {
      if (id >= testing::kFirstFreeBox) loaded[id] = std::move(box.bytes);
    }
    ASSERT_TRUE(loaded == synced.acked || loaded == synced.next)
        << "run " << iteration << ": the file holds neither the last acknowledged sync (" << synced.index
        << ") nor the next one";
  }
  EXPECT_TRUE(server.landed_mid_work(wanted));
}

}  // namespace
}  // namespace kdb::write_crash_test
