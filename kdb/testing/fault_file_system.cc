/*
 * Keeps files in memory and lets a test make chosen calls fail or simulate a power loss. Each path
 * has one shared state with two images: the current bytes, split between the newest mapping and
 * `data`, and the durable bytes, which a successful `sync_data` replaces. Handles write into the
 * mapping, and `pull` folds it into `data` before a step that needs the whole current image. Fault
 * counts live in the shared settings, so a test can change them while files are open.
 */
#include "kdb/testing/fault_file_system.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace kdb::testing {

namespace {

// memcpy that accepts the null pointers of empty buffers.
void copy(void* to, const void* from, size_t n) {
  if (n) std::memcpy(to, from, n);
}

}  // namespace

struct FaultFileSystem::State {
  std::vector<uint8_t> data;     // page cache for the bytes outside the live mapping
  std::vector<uint8_t> durable;  // what survives a crash for sure
  uint8_t* live = nullptr;       // the newest mapping: the page cache for the bytes it covers
  uint64_t live_len = 0;
  bool locked = false;
  int flushes = 0;
  uint64_t written = 0;  // bytes handed to `write`, changed or not

  // Folds the live mapping back into `data`.
  void pull() {
    if (live) copy(data.data(), live, std::min<uint64_t>(live_len, data.size()));
  }
};

namespace {

std::error_code err(std::errc e) { return std::make_error_code(e); }

// Uses up one unit of a fault count; returns false, with the count untouched, once it is zero or
// below.
bool take(int& count) {
  if (count <= 0) return false;
  --count;
  return true;
}

class FaultFile final : public DbFile {
 public:
  FaultFile(std::shared_ptr<FaultFileSystem::State> state, std::shared_ptr<FaultFileSystem::Settings> settings,
            std::string path)
      : state_(std::move(state)), settings_(std::move(settings)), faults_(settings_->faults), path_(std::move(path)) {}
  ~FaultFile() override {
    if (holds_lock_) state_->locked = false;
  }

  std::error_code try_lock() override {
    if (state_->locked) return err(std::errc::resource_unavailable_try_again);
    state_->locked = holds_lock_ = true;
    return {};
  }
  std::error_code unlock() override {
    // A failed unlock leaves the lock held; the destructor still releases it.
    if (take(faults_.unlock_fail)) return err(std::errc::io_error);
    if (holds_lock_) state_->locked = holds_lock_ = false;
    return {};
  }
  std::expected<uint64_t, std::error_code> length() override { return state_->data.size(); }

  std::expected<uint8_t*, std::error_code> map(uint64_t len) override {
    if (take(faults_.map_fail)) return std::unexpected(err(std::errc::not_enough_memory));
    // The newest bytes may exist only in the old mapping, so they are folded back before the new
    // one is filled. Bytes past the file's end start as zero.
    state_->pull();
    auto* buf = new uint8_t[len]();
    copy(buf, state_->data.data(), std::min<uint64_t>(len, state_->data.size()));
    state_->live = buf;
    state_->live_len = len;
    return buf;
  }
  void unmap(uint8_t* addr, uint64_t) override {
    // A mapping that `map` has since replaced is only freed: folding it back would overwrite newer
    // bytes.
    if (addr == state_->live) {
      state_->pull();
      state_->live = nullptr;
    }
    delete[] addr;
  }
  std::error_code sync_map(uint8_t*, uint64_t) override {
    // While the delay lasts, the failure count is left alone: delay 2 and fail 1 let two flushes
    // pass, fail the third and let later ones pass.
    if (!take(faults_.sync_map_delay) && take(faults_.sync_map_fail)) return err(faults_.error);
    state_->pull();
    return {};
  }
  std::error_code sync_data() override {
    // Tested first, so an interruption uses up neither the delay nor the failure count.
    if (take(faults_.sync_data_eintr)) return err(std::errc::interrupted);
    if (!take(faults_.sync_data_delay) && take(faults_.sync_data_fail)) return err(faults_.error);
    state_->pull();
    state_->durable = state_->data;
    ++state_->flushes;
    return {};
  }
  std::error_code reserve(uint64_t len) override {
    if (!take(faults_.grow_delay) && take(faults_.reserve_no_space)) return err(std::errc::no_space_on_device);
    if (len > state_->data.size()) set_len(len);
    notify();
    return {};
  }
  std::error_code set_length(uint64_t len) override {
    if (take(faults_.set_length_eintr)) return err(std::errc::interrupted);
    if (!take(faults_.grow_delay) && take(faults_.set_length_fail)) return err(faults_.error);
    set_len(len);
    notify();
    return {};
  }
  std::error_code read(uint64_t pos, std::span<uint8_t> out) override {
    {
      std::unique_lock lock(settings_->read_mu);
      const int read = ++faults_.reads;
      settings_->read_begun.notify_all();
      if (!take(faults_.read_delay) && take(faults_.read_fail)) return err(faults_.error);
      // Subtracting after the first test avoids an overflow of `pos + out.size()`: a read of 4096
      // bytes at 4096 covers byte 5000, as 904 < 4096.
      if (faults_.read_fail_at >= pos && faults_.read_fail_at - pos < out.size()) {
        // The wait gives up `read_mu`, so that another read can enter and raise `reads`.
        settings_->read_begun.wait_for(lock, std::chrono::milliseconds(100), [&] { return faults_.reads > read; });
        return err(faults_.error);
      }
    }
    const uint64_t len = state_->data.size();
    if (pos > len || out.size() > len - pos) return err(std::errc::io_error);
    // The live mapping holds the newest bytes of what it covers, `data` those past it.
    uint64_t live_end = state_->live ? std::min(state_->live_len, len) : 0;
    // With `live_end` 8192, a read of 4000 bytes at 6000 takes 2192 from the mapping and 1808 from
    // `data`; a mapping that ends before `pos` gives 0.
    uint64_t from_live = std::clamp(live_end, pos, pos + out.size()) - pos;
    if (from_live) copy(out.data(), state_->live + pos, from_live);
    copy(out.data() + from_live, state_->data.data() + pos + from_live, out.size() - from_live);
    return {};
  }
  std::error_code write(uint64_t pos, std::span<const uint8_t> data) override {
    if (!take(faults_.write_delay) && take(faults_.write_fail)) return err(faults_.error);
    // The live mapping is the page cache for the bytes it covers; the storage never writes past it.
    copy(state_->live + pos, data.data(), data.size());
    state_->written += data.size();
    notify();
    return {};
  }

 private:
  void set_len(uint64_t len) {
    state_->pull();
    state_->data.resize(len);
    // Bytes of the live mapping past the new end no longer belong to the file.
    if (state_->live && state_->live_len > len) std::memset(state_->live + len, 0, state_->live_len - len);
  }

  void notify() {
    if (settings_->observer) settings_->observer(path_);
  }

  std::shared_ptr<FaultFileSystem::State> state_;
  std::shared_ptr<FaultFileSystem::Settings> settings_;
  // Bound through the member `settings_`, which must stay declared above it: the constructor's
  // argument has been moved from by then.
  Faults& faults_;
  std::string path_;
  bool holds_lock_ = false;
};

}  // namespace

std::expected<std::unique_ptr<DbFile>, std::error_code> FaultFileSystem::open(const std::filesystem::path& path) {
  // Handles of one path share this state, and the map keeps it after they close, so that reopening
  // finds the earlier bytes.
  auto& state = files_[path.string()];
  if (!state) state = std::make_shared<State>();
  return std::make_unique<FaultFile>(state, settings_, path.string());
}

std::vector<uint8_t> FaultFileSystem::contents(const std::filesystem::path& path) {
  auto& state = files_.at(path.string());
  state->pull();
  return state->data;
}

std::vector<uint8_t> FaultFileSystem::durable(const std::filesystem::path& path) {
  return files_.at(path.string())->durable;
}

void FaultFileSystem::set_contents(const std::filesystem::path& path, std::vector<uint8_t> bytes) {
  auto& state = files_[path.string()];
  if (!state) state = std::make_shared<State>();
  state->data = bytes;
  state->durable = std::move(bytes);
}

void FaultFileSystem::crash(const std::filesystem::path& path, std::mt19937_64& rng) {
  auto& state = files_.at(path.string());
  state->pull();
  const auto& now = state->data;
  std::vector<uint8_t> image = state->durable;
  // Half of the draws take the current length; bytes gained that way are zero unless their page is
  // copied below.
  if (rng() & 1) image.resize(now.size());
  for (uint64_t page = 0; page * kPage < image.size(); ++page) {
    uint64_t start = page * kPage;
    uint64_t end = std::min<uint64_t>({start + kPage, image.size(), now.size()});
    // Reached when the file shrank but the image kept its durable length: the pages past the
    // current end keep their durable bytes.
    if (start >= end) break;
    // With 6000 durable bytes and an image of 10000, page 1 (4096 to 8192) is dirty at the latest
    // by the last test, and page 2 by the first, which also keeps `memcmp` inside the durable
    // image.
    bool dirty = start >= state->durable.size() ||
                 std::memcmp(now.data() + start, state->durable.data() + start,
                             std::min<uint64_t>(end, state->durable.size()) - start) != 0 ||
                 end > state->durable.size();
    if (dirty && (rng() & 1)) copy(image.data() + start, now.data() + start, end - start);
  }
  // The result counts as durable too, so a second crash without writes in between changes nothing.
  state->data = image;
  state->durable = std::move(image);
}

int FaultFileSystem::flush_count(const std::filesystem::path& path) { return files_.at(path.string())->flushes; }

uint64_t FaultFileSystem::bytes_written(const std::filesystem::path& path) { return files_.at(path.string())->written; }

}  // namespace kdb::testing
