#include "kdb/testing/crash_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "klib/taskpool/runtime_config.h"

namespace kdb::testing {

namespace {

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

class NoFlushFileSystem final : public FileSystem {
  class File final : public DbFile {
   public:
    explicit File(std::unique_ptr<DbFile> inner) : inner_(std::move(inner)) {}
    std::error_code try_lock() override { return inner_->try_lock(); }
    std::error_code unlock() override { return inner_->unlock(); }
    std::expected<uint64_t, std::error_code> length() override { return inner_->length(); }
    std::expected<uint8_t*, std::error_code> map(uint64_t len) override { return inner_->map(len); }
    void unmap(uint8_t* addr, uint64_t len) override { inner_->unmap(addr, len); }
    std::error_code read(uint64_t pos, std::span<uint8_t> out) override { return inner_->read(pos, out); }
    std::error_code write(uint64_t pos, std::span<const uint8_t> data) override { return inner_->write(pos, data); }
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

FileSystem& no_flush_fs_impl() {
  static NoFlushFileSystem fs;
  return fs;
}

// The fork server: starts children and reaps them, one request at a time, until its requests end.
[[noreturn]] void serve(CrashChild run_child) {
  // A child needs one thread of each kind; fewer threads start faster.
  klib::configure_klib_runtime({.pool_max = 1, .worker_threads = 1, .max_blocking_threads = 1});
  for (Request req; read_full(kRequestFd, &req, sizeof req);) {
    if (req.op == Request::Start) {
      pid_t pid = fork();
      if (pid == 0) {
        run_child(req.path, req.arg);
        _exit(0);
      }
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
  CrashServerMode(const char* env, CrashChild child) : env_(env), child_(child) {}
  void SetUp() override {
    if (std::getenv(env_)) serve(child_);
  }

 private:
  const char* env_;
  CrashChild child_;
};

}  // namespace

bool register_crash_server(const char* env, CrashChild child) {
  ::testing::AddGlobalTestEnvironment(new CrashServerMode(env, child));
  return true;
}

void report_loaded(bool loaded) { send({Message::Ready, loaded ? 1u : 0u}); }

CrashServer::CrashServer(const char* env) {
  int requests[2], messages[2];
  if (pipe2(requests, O_CLOEXEC) != 0 || pipe2(messages, O_CLOEXEC) != 0) std::abort();
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) vars.emplace_back(*e);
  vars.push_back(std::string(env) + "=1");
  std::vector<char*> envp;
  for (auto& e : vars) envp.push_back(e.data());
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

CrashServer::~CrashServer() {
  close(requests_);
  close(messages_);
  waitpid(pid_, nullptr, 0);
}

pid_t CrashServer::start(const std::string& path, uint64_t seed) {
  Request req{Request::Start, seed, {}};
  std::snprintf(req.path, sizeof req.path, "%s", path.c_str());
  if (write(requests_, &req, sizeof req) != sizeof req) return -1;
  pid_t pid = -1;
  bool ready = false, loaded = false;
  // The child's end, once its pid is known: a child that ends before it reports (a crash in its load, say)
  // sends nothing more, and the messages' pipe stays open in the server and its other children.
  int ended = -1;
  while (pid < 0 || !ready) {
    if (pid >= 0 && ended < 0) ended = int(syscall(SYS_pidfd_open, pid, 0));
    pollfd fds[2] = {{messages_, POLLIN, 0}, {ended, POLLIN, 0}};
    if (poll(fds, ended >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    Message m;
    if (fds[0].revents != 0) {  // a message first: the child may have reported and ended since
      if (!read_full(messages_, &m, sizeof m)) break;
      if (m.tag == Message::Started) pid = pid_t(m.value);
      if (m.tag == Message::Ready) ready = true, loaded = m.value == 1;
    } else if (fds[1].revents != 0) {
      wait(pid);  // reaped by the server
      break;
    }
  }
  if (ended >= 0) close(ended);
  return loaded ? pid : -1;
}

int CrashServer::wait(pid_t child) {
  Request req{Request::Wait, uint64_t(child), {}};
  if (write(requests_, &req, sizeof req) != sizeof req) return -1;
  Message m{};
  if (!read_full(messages_, &m, sizeof m) || m.tag != Message::Ended) return -1;
  return int(m.value);
}

std::expected<int64_t, std::string> CrashServer::run_killed(const std::string& fresh, const std::string& path,
                                                            uint64_t seed, std::chrono::microseconds delay) {
  // A new file each time: a killed child's lock can outlive it for a while.
  std::filesystem::remove(path);
  std::filesystem::remove(acks_path(path));
  std::filesystem::copy_file(fresh, path);
  pid_t pid = start(path, seed);
  if (pid <= 0) return std::unexpected("the child did not start");
  std::this_thread::sleep_for(delay * stretch_);
  kill(pid, SIGKILL);
  int status = wait(pid);
  if (!WIFSIGNALED(status))
    return std::unexpected("the child ended on its own with " + std::to_string(WEXITSTATUS(status)));
  int64_t last = last_ack(path);
  if (last >= 0) {
    ++runs_after_ack_;
    stretch_ = std::max(stretch_ / 2, 1);
  } else {
    stretch_ = std::min(stretch_ * 2, kMaxStretch);
  }
  return last;
}

::testing::AssertionResult CrashServer::landed_mid_work(int wanted) const {
  if (runs_after_ack_ >= wanted) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "only " << runs_after_ack_ << " kills landed after an acknowledged sync, of "
                                       << wanted << " wanted";
}

std::string acks_path(const std::string& path) { return path + ".acks"; }

int64_t last_ack(const std::string& path) {
  int64_t last = -1;
  std::ifstream acks(acks_path(path), std::ios::binary);
  for (uint64_t word; acks.read(reinterpret_cast<char*>(&word), sizeof word);) last = int64_t(word);
  return last;
}

FileSystem& no_flush_fs() { return no_flush_fs_impl(); }

int crash_runs() {
  if (const char* n = std::getenv("KDB_CRASH_RUNS")) return std::atoi(n);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return 20;
#else
  return 200;
#endif
}

}  // namespace kdb::testing
