/*
 * Opens each preferences file once per process and shares the handle among its users. `open` makes
 * sure that the file exists, resolves its canonical path, and looks in the registry for an open
 * handle, then for a database still alive, before it creates or loads one and sets up the layout.
 * It holds the async open lock throughout, while the registry's lock covers only short steps.
 * `flush` and `release` take the handle out of the registry when the caller is its last user. The
 * rest looks up settings and converts bookmark records to and from JSON.
 */
#include "kgui/platform/prefs_db/prefs_db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kdb/db_context/db_context_write.h"
#include "kdb/db_schema/bytes_list_loose.h"
#include "klib/macros/fatal.h"
#include "klib/macros/logger.h"
#include "klib/sync/locks/tiny_lock.h"
#include "klib/task/timer.h"
#include "kshell/platform/app_dirs.h"

namespace kgui {
namespace {

constexpr const char* kPrefsLogTarget = "kgui::platform::prefs_db";
constexpr auto kRetryDelay = std::chrono::milliseconds(30);
constexpr auto kOpenPatience = std::chrono::seconds(3);
// Used only when the map is created; an existing map is opened without it, so a new value here
// affects new files alone.
constexpr uint32_t kMapNodeSize = 4096;
const kdb::BytesListCfg kListCfg{
    .block_size = 2048, .fill_ratio = 0.1f, .pos_scale = 3, .method = klib::CompressMethod::Lz4Block, .level = 0};

// Open handles and the databases they were opened on, by canonical path. The TinyLock is a leaf.
struct Registry {
  std::unordered_map<std::string, std::shared_ptr<PrefsDB>> open;
  std::unordered_map<std::string, std::weak_ptr<kdb::DB>> databases;
};
klib::TinyLock<Registry>& registry() {
  static auto* r = new klib::TinyLock<Registry>();
  return *r;
}

klib::AsyncLock<>& open_lock() {
  static auto* l = new klib::AsyncLock<>();
  return *l;
}

class SystemClock final : public PrefsDBClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  klib::Future<void> sleep(std::chrono::milliseconds d) override { co_await klib::sleep(d); }
};

kdb::DBOptions prefs_db_options() {
  kdb::DBOptions o;
  o.idle_clean_ms = 10000;
  o.maintain_free_ratio = 0.6f;
  o.free_space_ratio = 0.5;
  o.aux_ratio = 0.25;
  o.aux_size = 16384;
  o.write_cache_limit = 0x800000;
  o.cache_p_size = 128;
  o.aux_flag = 0;
  o.keep_box_capacity = 0;
  return o;
}

std::string errno_text(int e) { return std::strerror(e); }

// Opens the three collections, creating what is missing, and commits. A file whose first layout commit never
// became durable has no child 0; it is created here like the others rather than failing every later open.
klib::Future<kdb::DBResult<PrefsDB::Content>> open_layout(std::shared_ptr<kdb::DB> db) {
  // All three collections are set up in one transaction, and the commit is reached only if every
  // step succeeded.
  kdb::DBContextWrite txn = co_await db->context();
  std::optional<PrefsDB::Content> content;
  {
    auto ctx = co_await txn.lock();
    const kdb::DBSchema& schema = kdb::schema_of(ctx);
    auto list = co_await kdb::BytesListLoose::open_or_create(ctx, schema.root(), 0, kListCfg);
    if (!list) co_return std::unexpected(std::move(list.error()));
    auto map_box = co_await schema.get_or_create_box(ctx, schema.root(), 1);
    if (!map_box) co_return std::unexpected(std::move(map_box.error()));
    std::optional<kdb::DBResult<PrefsMap::Raw>> map;
    // The flag is true when the box was just made: it then needs a new map, while an existing box
    // already holds one.
    if (map_box->second) {
      map.emplace(co_await PrefsMap::create(ctx, std::move(map_box->first), kMapNodeSize, true));
    } else {
      map.emplace(co_await PrefsMap::open(ctx, std::move(map_box->first)));
    }
    if (!*map) co_return std::unexpected(std::move(map->error()));
    auto node = co_await schema.get_or_create(ctx, schema.root(), 2);
    if (!node) co_return std::unexpected(std::move(node.error()));
    content.emplace(PrefsDB::Content{db, std::move(*list), std::move(**map), std::move(node->first)});
  }
  // The context lock has ended with the block above, before the transaction is moved into the
  // commit.
  auto committed = co_await kdb::DBContextWrite::commit(std::move(txn));
  if (!committed) co_return std::unexpected(std::move(committed.error()));
  co_return std::move(*content);
}

}  // namespace

PrefsDBClock& system_prefs_db_clock() {
  // Never destroyed: runtime workers can still use it while the process exits.
  static auto& clock = *new SystemClock();
  return clock;
}

std::string PrefsDB::path() {
  static auto& cache = *new klib::TinyLock<std::string>();  // never destroyed, as above
  auto cached = cache.lock();
  // An empty cache means that the path is not computed yet. The lock stays held while it is, so
  // that callers arriving together compute it once.
  if (cached->empty()) {
    auto dir = kshell::app_data_dir();
    if (!dir) klib::fatal("called `Result::unwrap()` on an `Err` value: " + dir.error());
    *cached = (*dir / "prefs.kd").string();
  }
  return *cached;
}

klib::Future<std::expected<std::shared_ptr<PrefsDB>, std::string>> PrefsDB::open(std::string path,
                                                                                 PrefsDBClock& clock) {
  // Held until the coroutine returns, retries included, so two opens in this process cannot both
  // miss the registry and open the same file twice. It covers all paths, so an open that is
  // retrying also delays opens of other files.
  auto serial = co_await open_lock().lock();
  // Taken after the lock, so time spent waiting for another open does not count against this one.
  const auto deadline = clock.now() + kOpenPatience;
  struct stat st;
  // `canonical` below needs an existing path, so a missing file is first made empty; its zero size
  // later selects `create` over `load`. If another process wins the race, EEXIST is accepted and
  // its file is used.
  if (::stat(path.c_str(), &st) != 0) {
    // Never truncate: another process may have made the database between the stat and this open.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) co_return std::unexpected(errno_text(errno));
    if (fd >= 0) ::close(fd);
  }
  std::error_code ec;
  // Symbolic links and relative parts are resolved here, so different paths to one file give the
  // same registry key.
  const std::string canonical = std::filesystem::canonical(path, ec).string();
  if (ec) co_return std::unexpected(ec.message());

  std::string last_error;
  for (bool first = true;; first = false) {
    // The deadline is checked before the sleep, so one attempt can start after it. If only the
    // sleeps took time, the check at 3000 ms would still pass, since it is not greater, and a last
    // attempt would follow at 3030 ms.
    if (clock.now() > deadline) co_return std::unexpected(last_error);
    if (!first) co_await clock.sleep(kRetryDelay);
    std::shared_ptr<kdb::DB> db;
    {
      auto r = registry().lock();
      if (auto it = r->open.find(canonical); it != r->open.end()) co_return it->second;
      // The weak entry can outlive its handle. If something still holds the database, it is reused
      // and gets a new handle; if not, `db` stays null and the file is opened afresh.
      if (auto it = r->databases.find(canonical); it != r->databases.end()) db = it->second.lock();
    }
    bool created = false;
    if (!db) {
      // A file that has vanished since its path was resolved ends the open at once, since waiting
      // would not bring it back through this code. Other errors are retried.
      if (::stat(canonical.c_str(), &st) != 0) {
        if (errno == ENOENT) co_return std::unexpected("PrefsDB path not exist: " + canonical);
        last_error = errno_text(errno);
        KLOG_ERROR(kPrefsLogTarget, "Failed to get metadata of prefs db path: {}", last_error);
        continue;
      }
      // Covers both the file made above and an empty one that was already there.
      created = st.st_size == 0;
      std::optional<kdb::DBResult<std::shared_ptr<kdb::DB>>> made;
      if (created) {
        made.emplace(co_await kdb::DB::create(prefs_db_options(), canonical));
      } else {
        made.emplace(co_await kdb::DB::load(prefs_db_options(), canonical));
      }
      if (!*made) {
        last_error = made->error().message();
        KLOG_ERROR(kPrefsLogTarget, "Failed to load prefs db: {}", last_error);
        continue;
      }
      db = std::move(**made);
    }
    // This also runs for a reused database, whose collections are then opened rather than created.
    // An error here is returned at once; the retries cover only reaching and loading the file.
    auto content = co_await open_layout(db);
    if (!content) co_return std::unexpected(content.error().message());
    if (created) {
      // Until the layout is durable a crash would leave a database without it.
      auto flushed = co_await db->flush();
      if (!flushed) co_return std::unexpected(flushed.error().message());
    }
    auto handle = std::make_shared<PrefsDB>(canonical, std::move(*content));
    std::shared_ptr<PrefsDB> existing;
    {
      auto r = registry().lock();
      // Assigned rather than inserted, because an expired entry for this path may still be there.
      r->databases[canonical] = db;
      auto [it, inserted] = r->open.try_emplace(canonical, handle);
      if (!inserted) existing = it->second;
    }
    if (!existing) co_return handle;
    (void)co_await flush(std::move(handle));
    co_return existing;
  }
}

klib::Future<std::expected<void, std::string>> PrefsDB::flush(std::shared_ptr<PrefsDB> handle) {
  std::shared_ptr<kdb::DB> db;
  {
    // The database pointer is copied out so that the content lock is not held during the flush.
    // The copy also keeps the database alive after the handle is gone.
    auto c = co_await handle->content.lock();
    db = c->db;
  }
  auto flushed = co_await db->flush();
  // Released before the result is looked at, so a failed flush lets go of the handle too. The
  // parameter counts as the caller's reference: if the caller moved its handle in and nobody else
  // has one, the count is 2; if it kept a copy, the count is 3 and the registry keeps its entry.
  release(handle);
  handle.reset();
  if (!flushed) co_return std::unexpected(flushed.error().message());
  co_return std::expected<void, std::string>();
}

void PrefsDB::release(const std::shared_ptr<PrefsDB>& handle) {
  // Two references mean the caller's and the registry's. This first test avoids the lock; it is
  // repeated under the lock because an open may have handed out another reference in between.
  if (handle.use_count() != 2) return;
  std::shared_ptr<PrefsDB> dropped;  // released after the registry's lock
  auto r = registry().lock();
  if (handle.use_count() != 2) return;
  auto it = r->open.find(handle->canonical_path);
  // The second reference must really be the registry's: a handle that was never registered, or was
  // already removed, can also have a count of 2.
  if (it == r->open.end() || it->second != handle) return;
  dropped = std::move(it->second);
  // The entry in `databases` stays, so that a later open can find the database while something
  // else still holds it.
  r->open.erase(it);
  r.unlock();
}

std::optional<std::string> U8KeyedSettings::get(uint8_t key) const {
  auto pick = [](const std::string& s) { return s.empty() ? std::nullopt : std::optional<std::string>(s); };
  // A pending entry decides the result even when its text is empty; the saved one is then not
  // consulted.
  if (auto it = pending.find(key); it != pending.end()) return pick(it->second);
  if (auto it = saved.find(key); it != saved.end()) return pick(it->second);
  return std::nullopt;
}

// The path must be valid UTF-8, since `dump` throws on other bytes by default.
std::string BookMarkItem::to_json() const {
  // Keys in the record's own order: path, bookmark, app_perm_ver.
  return nlohmann::ordered_json{{"path", path}, {"bookmark", bookmark}, {"app_perm_ver", app_perm_ver}}.dump();
}

namespace {

// The three values of a bookmark record, from either stored form.
std::expected<BookMarkItem, std::string> bookmark_from_values(const nlohmann::json& path, const nlohmann::json& bytes,
                                                              const nlohmann::json& perm_ver) {
  // Numbers are read wide and checked: a narrowing read would take 256 as 0.
  auto unsigned_at_most = [](const nlohmann::json& v, uint64_t max) {
    // The parser stores a negative number as signed and a fraction as floating point, so -1 and
    // 1.0 both fail here before the range is looked at.
    return v.is_number_unsigned() && v.get<uint64_t>() <= max;
  };
  BookMarkItem item;
  if (!path.is_string()) return std::unexpected("\"path\" is not a string");
  item.path = path.get<std::string>();
  if (!bytes.is_array()) return std::unexpected("\"bookmark\" is not an array");
  for (const nlohmann::json& b : bytes) {
    if (!unsigned_at_most(b, 255)) return std::unexpected("\"bookmark\" holds a value that is not a byte");
    item.bookmark.push_back(static_cast<uint8_t>(b.get<uint64_t>()));
  }
  if (!unsigned_at_most(perm_ver, UINT32_MAX)) return std::unexpected("\"app_perm_ver\" is not a u32");
  item.app_perm_ver = static_cast<uint32_t>(perm_ver.get<uint64_t>());
  return item;
}

}  // namespace

std::expected<BookMarkItem, std::string> BookMarkItem::from_json(std::string_view text) {
  try {
    // The parser keeps the last of a repeated key silently; a record with one is refused instead.
    std::optional<std::string> repeated;
    std::vector<std::string> keys;
    nlohmann::json j =
        nlohmann::json::parse(text, [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
          // Depth 1 limits this to the keys of the outermost object; a key repeated inside a
          // nested value is not noticed.
          if (depth == 1 && event == nlohmann::json::parse_event_t::key) {
            std::string key = parsed.get<std::string>();
            if (std::ranges::find(keys, key) != keys.end()) repeated = key;
            keys.push_back(std::move(key));
          }
          return true;
        });
    // This holds for keys that would be skipped as well: a repeated unknown key also refuses the
    // record.
    if (repeated) return std::unexpected(fmt::format("duplicate field `{}`", *repeated));
    // The array form [path, bookmark, app_perm_ver] is read as well; an object's other keys are skipped.
    if (j.is_array()) {
      if (j.size() != 3) return std::unexpected(fmt::format("an array of {} values, not 3", j.size()));
      return bookmark_from_values(j[0], j[1], j[2]);
    }
    // `at` throws when a key is missing or the value is not an object, and the handler below turns
    // that into an error, as it does for malformed text.
    return bookmark_from_values(j.at("path"), j.at("bookmark"), j.at("app_perm_ver"));
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace kgui
