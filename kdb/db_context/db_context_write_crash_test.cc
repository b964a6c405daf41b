// A child process commits and syncs transactions until it is killed with SIGKILL at a random moment; the
// database it leaves must load, hold a consistent chunk space and show exactly the state of the last sync
// it reported or of the sync it was running. Nothing a finished sync wrote may be lost.
//
// The child is this test binary started again (fork, then exec) with KDB_TXN_CRASH_CHILD set: it runs its
// workload from a global test environment, before any test, in a process of its own.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kdb/db_context/db_context_write.h"
#include "kdb/db_structure/db_box.h"
#include "kdb/testing/crash_harness.h"
#include "kdb/testing/temp_dir.h"
#include "kdb/testing/test_db.h"

namespace kdb {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::run;

constexpr const char* kChildEnv = "KDB_TXN_CRASH_CHILD";
constexpr int kAckFd = 3;
// Written once the child has loaded the database and starts its workload.
constexpr uint64_t kReady = UINT64_MAX;

// The real files, without device flushes: a killed process loses nothing the kernel already has, so the
// test exercises the order of the writes, not the disk, and each run stays short.
class NoFlushFileSystem final : public FileSystem {
  class File final : public DbFile {
   public:
    explicit File(std::unique_ptr<DbFile> inner) : inner_(std::move(inner)) {}
    std::error_code try_lock() override { return inner_->try_lock(); }
    std::error_code unlock() override { return inner_->unlock(); }
    std::expected<uint64_t, std::error_code> length() override { return inner_->length(); }
    std::expected<uint8_t*, std::error_code> map(uint64_t len) override { return inner_->map(len); }
    void unmap(uint8_t* addr, uint64_t len) override { inner_->unmap(addr, len); }
    std::error_code sync_map(uint8_t*, uint64_t) override { return {}; }
    std::error_code sync_data() override { return {}; }
    std::error_code reserve(uint64_t len) override { return inner_->reserve(len); }
    std::error_code set_length(uint64_t len) override { return inner_->set_length(len); }

   private:
    std::unique_ptr<DbFile> inner_;
  };

 public:
  std::expected<std::unique_ptr<DbFile>, std::error_code> open(const std::filesystem::path& path) override {
    auto file = posix_file_system().open(path);
    if (!file) return std::unexpected(file.error());
    return std::make_unique<File>(std::move(*file));
  }
};

NoFlushFileSystem& no_flush_fs() {
  static NoFlushFileSystem fs;
  return fs;
}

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

// Box ids as the box-info list hands them out: given-back slots last-in first-out, else a new one.
struct Model {
  State boxes;
  std::vector<uint32_t> free_ids;
  uint32_t next_id = 0;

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
[[noreturn]] void run_child(const std::string& path, uint64_t seed) {
  auto loaded = run(DB::load(DBOptions{}, path, no_flush_fs()));
  if (!loaded) {
    std::fprintf(stderr, "the child cannot load %s: %s\n", path.c_str(), loaded.error().message().c_str());
    _exit(5);
  }
  std::shared_ptr<DB> db = std::move(*loaded);
  if (write(kAckFd, &kReady, sizeof kReady) != sizeof kReady) _exit(3);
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
      if (write(kAckFd, &acked, sizeof acked) != sizeof acked) _exit(3);
    }
  }
}

class CrashChild : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* spec = std::getenv(kChildEnv);
    if (!spec) return;
    std::string s(spec);
    size_t colon = s.rfind(':');
    run_child(s.substr(0, colon), std::stoull(s.substr(colon + 1)));
  }
};
[[maybe_unused]] ::testing::Environment* const crash_child = ::testing::AddGlobalTestEnvironment(new CrashChild);

// Starts the child. Everything it needs is prepared before the fork: the parent has threads, so the child
// only duplicates a descriptor and replaces itself.
pid_t start_child(const std::string& path, uint64_t seed, int ack_write_end) {
  int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(std::string(kChildEnv) + "=" + path + ":" + std::to_string(seed));
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char arg0[] = "kdb_test";
  char* argv[] = {arg0, nullptr};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(ack_write_end, kAckFd);
    dup2(quiet, STDOUT_FILENO);
    execve("/proc/self/exe", argv, envp.data());
    _exit(4);
  }
  close(quiet);
  return pid;
}

// The number of kill runs: KDB_CRASH_RUNS when set (the full check runs 1,000 in its plain build), else a
// number that keeps the test short; a sanitizer build starts each child far more slowly.
int runs() {
  if (const char* n = std::getenv("KDB_CRASH_RUNS")) return std::atoi(n);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return 10;
#else
  return 100;
#endif
}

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
  for (int iteration = 0; iteration < runs(); ++iteration) {
    testing::TempDir dir;
    std::string path = dir.file("crash.kdb").string();
    {
      auto db = run(DB::create(DBOptions{}, path, no_flush_fs()));
      ASSERT_TRUE(db) << db.error().message();
      ASSERT_TRUE(sync(**db));
    }
    uint64_t seed = rng();
    int acks[2];
    ASSERT_EQ(pipe2(acks, O_CLOEXEC), 0);
    pid_t pid = start_child(path, seed, acks[1]);
    ASSERT_GE(pid, 0);
    close(acks[1]);
    uint64_t word = 0;
    ASSERT_EQ(read(acks[0], &word, sizeof word), ssize_t(sizeof word)) << "the child did not start";
    ASSERT_EQ(word, kReady);
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 5000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own with " << WEXITSTATUS(status);
    int64_t last_ack = -1;
    while (read(acks[0], &word, sizeof word) == sizeof word) last_ack = int64_t(word);
    close(acks[0]);

    // The states at the syncs: the one acknowledged last and the one the child may have been running.
    Model model;
    std::vector<State> synced{model.boxes};
    size_t acked_index = 0;
    for (uint64_t k = 0; int64_t(k) <= last_ack || synced.size() < acked_index + 2; ++k) {
      Step step = make_step(seed, k, model);
      if (!step.sync) continue;
      synced.push_back(model.boxes);
      if (int64_t(k) <= last_ack) acked_index = synced.size() - 1;
    }

    // The dead child's lock on the file can outlive it for a while; its bytes are final, so load a copy.
    std::string copy = dir.file("copy.kdb").string();
    std::filesystem::copy_file(path, copy);
    auto db = run(DB::load(DBOptions{}, copy, no_flush_fs()));
    ASSERT_TRUE(db) << "run " << iteration << ": " << db.error().message();
    ASSERT_EQ(testing::check_chunk_space(**db), "") << "run " << iteration;
    State loaded;
    for (auto& [id, box] : testing::snapshot(**db)) loaded[id] = std::move(box.bytes);
    ASSERT_TRUE(loaded == synced[acked_index] || loaded == synced[acked_index + 1])
        << "run " << iteration << ": the file holds neither the last acknowledged sync (" << acked_index
        << ") nor the next one";
  }
}

}  // namespace
}  // namespace kdb
