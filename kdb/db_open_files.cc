#include "kdb/db_open_files.h"

#include <atomic>
#include <optional>
#include <string>
#include <unordered_map>

#include "klib/sync/locks/tiny_lock.h"
#include "klib/task/select.h"
#include "klib/utils/notifier/cycle_notifier.h"

namespace kdb {

namespace {

// The key of a file in the table of open files: the same file reached by two spellings of its path is one key.
std::string open_file_key(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(path, ec);
  return (ec ? std::filesystem::absolute(path, ec) : canonical).string();
}

}  // namespace

struct OpenFileState {
  std::string key;
  std::atomic<bool> users_gone{false};
  klib::CycleNotifier released;  // closed once the file is closed and unlocked
};

namespace {

// The files that databases of this process hold open, with the database that opened each one last. Never
// destroyed: a database may still close on another thread while the process exits.
klib::TinyLock<std::unordered_map<std::string, std::shared_ptr<OpenFileState>>>& open_files() {
  static auto* table = new klib::TinyLock<std::unordered_map<std::string, std::shared_ptr<OpenFileState>>>();
  return *table;
}

}  // namespace

OpenFileEntry::OpenFileEntry(const std::filesystem::path& path) : state_(std::make_shared<OpenFileState>()) {
  state_->key = open_file_key(path);
  (*open_files().lock())[state_->key] = state_;
}

OpenFileEntry::~OpenFileEntry() {
  {
    auto table = open_files().lock();
    // A file deleted and created again under the same path may have a newer entry.
    if (auto it = table->find(state_->key); it != table->end() && it->second == state_) table->erase(it);
  }
  state_->released.close();
}

void OpenFileEntry::users_gone() { state_->users_gone.store(true, std::memory_order_release); }

bool OpenFileEntry::closing() const { return state_->users_gone.load(std::memory_order_acquire); }

klib::Future<void> OpenFileEntry::wait_released(std::filesystem::path path, std::shared_ptr<DBClock> clock) {
  const std::string key = open_file_key(path);
  std::optional<klib::CycleListener> listener;
  {
    auto table = open_files().lock();
    auto it = table->find(key);
    if (it == table->end() || !it->second->users_gone.load(std::memory_order_acquire)) co_return;
    listener = it->second->released.listen();
  }
  if (!listener) co_return;
  // The notifier only ever closes: any end of the wait is the release.
  auto wait = klib::select(klib::CycleNotifier::wait_next(*listener), clock->sleep_ms(kReleaseWaitMs));
  co_await std::move(wait);
}

}  // namespace kdb
