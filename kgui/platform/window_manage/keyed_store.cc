/*
 * Keeps one-byte keys and their texts in a JSON file. A store starts from a snapshot of the file
 * and collects changes in memory. A save reads the file again, lays the pending entries over what
 * it finds and swaps in a whole new file if something differs. Text from disk goes through one
 * strict parser, whose refusal makes a save move the old file aside. Failures travel back as
 * strings built from errno or the parser's reason.
 */
#include "kgui/platform/window_manage/keyed_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "klib/macros/logger.h"
#include "kshell/platform/app_dirs.h"

namespace kgui {
namespace {

constexpr const char* kWindowStoreLogTarget = "kgui::platform::window_manage";

// Serialises every save of every keyed store in the process: reload, merge, write and syncs.
std::mutex& json_map_write_lock() {
  // Allocated once and never deleted, so a save during static destruction at exit still finds a
  // live mutex.
  static auto* m = new std::mutex();
  return *m;
}

// Reads errno, so call it before anything else that may change errno, such as close.
std::string os_error(std::string_view what, const std::filesystem::path& p) {
  return fmt::format("{} {}: {}", what, p.string(), std::strerror(errno));
}

// Other failures come back with errno intact for os_error. The close calls don't use this: on
// Linux the descriptor is gone even after EINTR, and a second close could hit one another thread
// has just opened.
int retry_eintr(auto call) {
  int r;
  do r = call();
  while (r < 0 && errno == EINTR);
  return r;
}

// One write may take only part of the text: if 4096 of 10000 bytes go out, the view shrinks to the
// remaining 5904 and the loop continues.
std::expected<void, std::string> write_all(int fd, std::string_view text, const std::filesystem::path& p) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_error("cannot write", p));
    // A zero result would leave the text as long as before and the loop would never end.
    if (n == 0) return std::unexpected("failed to write whole buffer");
    text.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Replaces `file` with `text`: a temporary file beside it, synced, renamed over it, then the folder synced.
std::expected<void, std::string> replace_file(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::path temp = file;
  temp += ".tmp";
  // The temporary name is fixed, so within the process the lock held by save keeps two writers off
  // it. O_TRUNC drops what an interrupted save left there.
  int fd = retry_eintr([&] { return ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); });
  if (fd < 0) return std::unexpected(os_error("cannot create", temp));
  auto written = write_all(fd, text, temp);
  // The data must reach the disk before the rename; otherwise a power loss could leave the new
  // name on an empty or short file.
  if (written && retry_eintr([&] { return ::fsync(fd); }) != 0)
    written = std::unexpected(os_error("cannot sync", temp));
  ::close(fd);
  if (!written) return written;
  if (::rename(temp.c_str(), file.c_str()) != 0) return std::unexpected(os_error("cannot rename onto", file));
  std::filesystem::path dir = file.parent_path().empty() ? "." : file.parent_path();
  int dfd = retry_eintr([&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  // The rename has already happened here, so an error from this point on means the new text is in
  // place but the folder entry is not confirmed on disk.
  if (dfd < 0) return std::unexpected(os_error("cannot open", dir));
  int synced = retry_eintr([&] { return ::fsync(dfd); });
  ::close(dfd);
  if (synced != 0) return std::unexpected(os_error("cannot sync", dir));
  return {};
}

}  // namespace

std::string encode_keyed_values(const KeyedValues& values) {
  nlohmann::json j = nlohmann::json::object();
  // The JSON object sorts its members as text, so key 10 is written before key 2.
  for (const auto& [key, value] : values) j[std::to_string(key)] = value;
  // Bytes that are not valid UTF-8 become U+FFFD instead of making dump throw, so such a value
  // does not read back unchanged.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<KeyedValues, std::string> parse_keyed_values(std::string_view text) {
  // Empty text is not valid JSON, and read_text also returns it for a missing file, so it is
  // handled before the parser.
  if (text.empty()) return KeyedValues{};
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return std::unexpected("the store is not valid JSON");
  if (!j.is_object()) return std::unexpected("the store is not a JSON object");
  KeyedValues out;
  for (const auto& [name, value] : j.items()) {
    // The length limit keeps stoi from overflowing, and the digit check refuses signs and spaces.
    // Leading zeros pass, so "007" means key 7; if "7" is there too it wins, because it sorts
    // later.
    bool digits = !name.empty() && name.size() <= 3 && name.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoi(name) > 255) return std::unexpected(fmt::format("invalid store key {:?}", name));
    if (!value.is_string()) return std::unexpected(fmt::format("the value of key {} is not a string", name));
    out[static_cast<uint8_t>(std::stoi(name))] = value.get<std::string>();
  }
  return out;
}

std::expected<std::filesystem::path, std::string> KeyedStore::file_in_data_dir(std::string_view name) {
  auto dir = kshell::app_data_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / name;
}

namespace {
// The file's text; a missing file is empty.
std::expected<std::string, std::string> read_text(const std::filesystem::path& file) {
  int fd = retry_eintr([&] { return ::open(file.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0 && errno == ENOENT) return std::string();
  if (fd < 0) return std::unexpected(os_error("cannot open", file));
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The message is built before close, which may overwrite errno.
      std::string error = os_error("cannot read", file);
      ::close(fd);
      return std::unexpected(error);
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}
}  // namespace

std::expected<KeyedValues, std::string> KeyedStore::read(const std::filesystem::path& file) {
  auto text = read_text(file);
  if (!text) return std::unexpected(text.error());
  return parse_keyed_values(*text);
}

KeyedStore KeyedStore::load(std::filesystem::path file) {
  // The read error is dropped here; a damaged file shows up again when save reads it.
  KeyedValues saved = read(file).value_or(KeyedValues{});
  return KeyedStore(std::move(file), std::move(saved));
}

std::optional<std::string> KeyedStore::get(uint8_t key) const {
  if (auto it = pending_.find(key); it != pending_.end()) return it->second;
  if (auto it = saved_.find(key); it != saved_.end()) return it->second;
  return std::nullopt;
}

std::expected<void, std::string> KeyedStore::save() {
  KeyedValues pending = std::exchange(pending_, {});
  // With nothing pending the file is not read, so saved_ is not refreshed either.
  if (pending.empty()) return {};
  // The lock covers everything from the read to the rename. Otherwise two saves could start from
  // the same content and the later rename would lose the earlier one's key.
  std::lock_guard lock(json_map_write_lock());
  auto text = read_text(file_);
  if (!text) return std::unexpected(text.error());
  auto current = parse_keyed_values(*text);
  if (!current) {
    std::filesystem::path aside = file_;
    aside += ".damaged";
    // The rename replaces an earlier ".damaged" file, so just the latest damaged text is kept.
    if (::rename(file_.c_str(), aside.c_str()) != 0) return std::unexpected(os_error("cannot move aside", file_));
    KLOG_ERROR(kWindowStoreLogTarget, "Damaged store {} moved to {}: {}", file_.string(), aside.string(),
               current.error());
    current = KeyedValues{};
  }
  bool changed = false;
  for (auto& [key, value] : pending) {
    // try_emplace gets a copy, so value is still whole for the comparison and the move below. With
    // 3:"x" in the file, a pending 3:"x" is skipped, while 7:"y" is inserted and marks a change.
    auto [it, inserted] = current->try_emplace(key, value);
    if (!inserted && it->second == value) continue;
    it->second = std::move(value);
    changed = true;
  }
  if (changed) {
    if (auto written = replace_file(file_, encode_keyed_values(*current)); !written) return written;
  }
  // Takes in keys that other stores wrote since the load, even when this save wrote nothing.
  saved_ = std::move(*current);
  return {};
}

}  // namespace kgui
