// A child process commits and syncs transactions until it is killed with SIGKILL at a random moment; the
// database it leaves must load, hold a consistent chunk space and show exactly the state of the last sync
// it reported or of the sync it was running. Nothing a finished sync wrote may be lost.
//
// Children come from a fork server: this test binary started again (fork, then exec) with
// KDB_TXN_CRASH_SERVER set, which serves from a global test environment before any test has started a thread.
// Each child is a fork of that one-threaded process, so it starts at once and owns everything it touches.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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
#include "klib/taskpool/runtime_config.h"

namespace kdb {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::run;

constexpr const char* kServerEnv = "KDB_TXN_CRASH_SERVER";
// The server reads requests here; it and its children write messages there.
constexpr int kRequestFd = 3;
constexpr int kMessageFd = 4;

struct Request {
  enum Op : uint64_t { Start, Wait } op;
  uint64_t arg;  // Start: the seed; Wait: the child's pid
  char path[512];
};
// 16 bytes: a pipe write this small is never mixed with another writer's.
struct Message {
  enum Tag : uint64_t { Started, Ready, Ended } tag;
  uint64_t value;  // Started: the pid; Ready: 1 once loaded, 0 when the load failed; Ended: the wait status
};

bool read_full(int fd, void* out, size_t n) {
  auto* p = static_cast<uint8_t*>(out);
  while (n > 0) {
    ssize_t got = read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= size_t(got);
  }
  return true;
}

void send(Message m) {
  if (write(kMessageFd, &m, sizeof m) != sizeof m) _exit(3);
}

// The child acknowledges every finished sync by appending its step number to this file.
std::string acks_path(const std::string& path) { return path + ".acks"; }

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
[[noreturn]] void run_child(const std::string& path, uint64_t seed) {
  auto loaded = run(DB::load(DBOptions{}, path, no_flush_fs()));
  if (!loaded) {
    std::fprintf(stderr, "the child cannot load %s: %s\n", path.c_str(), loaded.error().message().c_str());
    send({Message::Ready, 0});
    _exit(5);
  }
  std::shared_ptr<DB> db = std::move(*loaded);
  int acks = open(acks_path(path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (acks < 0) _exit(3);
  send({Message::Ready, 1});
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

// The fork server: starts children and reaps them, one request at a time, until its requests end.
[[noreturn]] void serve() {
  // A child needs one thread of each kind; fewer threads start faster.
  klib::configure_klib_runtime({.pool_max = 1, .worker_threads = 1, .max_blocking_threads = 1});
  for (Request req; read_full(kRequestFd, &req, sizeof req);) {
    if (req.op == Request::Start) {
      pid_t pid = fork();
      if (pid == 0) run_child(req.path, req.arg);
      send({Message::Started, uint64_t(pid)});
    } else {
      int status = 0;
      waitpid(pid_t(req.arg), &status, 0);
      send({Message::Ended, uint64_t(status)});
    }
  }
  _exit(0);
}

class CrashServerMode : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::getenv(kServerEnv)) serve();
  }
};
[[maybe_unused]] ::testing::Environment* const crash_server_mode =
    ::testing::AddGlobalTestEnvironment(new CrashServerMode);

// The test's side of the fork server.
class CrashServer {
 public:
  // Everything the server needs is prepared before the fork: this process has threads, so the forked
  // process only moves descriptors into place and replaces itself.
  CrashServer() {
    int requests[2], messages[2];
    if (pipe2(requests, O_CLOEXEC) != 0 || pipe2(messages, O_CLOEXEC) != 0) std::abort();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back(std::string(kServerEnv) + "=1");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char arg0[] = "kdb_test";
    char* argv[] = {arg0, nullptr};
    int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_ = fork();
    if (pid_ == 0) {
      // Out of the way first: a pipe may already sit on one of the two places.
      int request_end = fcntl(requests[0], F_DUPFD, 10);
      int message_end = fcntl(messages[1], F_DUPFD, 10);
      dup2(request_end, kRequestFd);
      dup2(message_end, kMessageFd);
      dup2(quiet, STDOUT_FILENO);
      execve("/proc/self/exe", argv, envp.data());
      _exit(4);
    }
    close(quiet);
    close(requests[0]);
    close(messages[1]);
    requests_ = requests[1];
    messages_ = messages[0];
  }
  ~CrashServer() {
    close(requests_);
    close(messages_);
    waitpid(pid_, nullptr, 0);
  }

  // Starts a child on the database at `path`; its pid once it has loaded the database, else -1.
  pid_t start(const std::string& path, uint64_t seed) {
    Request req{Request::Start, seed, {}};
    std::snprintf(req.path, sizeof req.path, "%s", path.c_str());
    if (write(requests_, &req, sizeof req) != sizeof req) return -1;
    pid_t pid = -1;
    bool ready = false, loaded = false;
    for (Message m; (pid < 0 || !ready) && read_full(messages_, &m, sizeof m);) {
      if (m.tag == Message::Started) pid = pid_t(m.value);
      if (m.tag == Message::Ready) ready = true, loaded = m.value == 1;
    }
    return loaded ? pid : -1;
  }

  // Reaps a child the server started; its wait status.
  int wait(pid_t child) {
    Request req{Request::Wait, uint64_t(child), {}};
    if (write(requests_, &req, sizeof req) != sizeof req) return -1;
    Message m{};
    if (!read_full(messages_, &m, sizeof m) || m.tag != Message::Ended) return -1;
    return int(m.value);
  }

 private:
  pid_t pid_;
  int requests_;
  int messages_;
};

// The number of kill runs: KDB_CRASH_RUNS when set (the full check runs 1,000 in its plain build), else a
// number that keeps the test short, fewer under the sanitizers, which slow every child down.
int runs() {
  if (const char* n = std::getenv("KDB_CRASH_RUNS")) return std::atoi(n);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return 20;
#else
  return 200;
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
  CrashServer server;
  testing::TempDir dir;
  std::string fresh = dir.file("fresh.kdb").string();
  {
    auto db = run(DB::create(DBOptions{}, fresh, no_flush_fs()));
    ASSERT_TRUE(db) << db.error().message();
    ASSERT_TRUE(sync(**db));
  }
  std::string path = dir.file("crash.kdb").string();
  std::string copy = dir.file("copy.kdb").string();
  for (int iteration = 0; iteration < runs(); ++iteration) {
    // A new file each time: a killed child's lock can outlive it for a while.
    std::filesystem::remove(path);
    std::filesystem::remove(acks_path(path));
    std::filesystem::copy_file(fresh, path);
    uint64_t seed = rng();
    pid_t pid = server.start(path, seed);
    ASSERT_GT(pid, 0) << "run " << iteration << ": the child did not start";
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 5000));
    kill(pid, SIGKILL);
    int status = server.wait(pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own with " << WEXITSTATUS(status);
    int64_t last_ack = -1;
    {
      std::ifstream acks(acks_path(path), std::ios::binary);
      for (uint64_t word; acks.read(reinterpret_cast<char*>(&word), sizeof word);) last_ack = int64_t(word);
    }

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

    // The dead child's bytes are final, but its lock may still hold the file: load a copy.
    std::filesystem::remove(copy);
    std::filesystem::copy_file(path, copy);
    auto db = run(DB::load(DBOptions{}, copy, no_flush_fs()));
    ASSERT_TRUE(db) << "run " << iteration << ": " << db.error().message();
    ASSERT_EQ(testing::check_chunk_space(**db), "") << "run " << iteration;
    State loaded;
    for (auto& [id, box] : testing::snapshot(**db)) {
      if (id >= testing::kFirstFreeBox) loaded[id] = std::move(box.bytes);
    }
    ASSERT_TRUE(loaded == synced[acked_index] || loaded == synced[acked_index + 1])
        << "run " << iteration << ": the file holds neither the last acknowledged sync (" << acked_index
        << ") nor the next one";
  }
}

}  // namespace
}  // namespace kdb
