#pragma once

// PrefsDB: the application's preferences database, one kdb file in the data folder, shared by every user in
// the process.
//
//   auto db = co_await kgui::PrefsDB::open(kgui::PrefsDB::path());
//   if (!db) return report(db.error());
//   { auto c = co_await (*db)->content.lock(); /* read or write c->list, c->map, c->node */ }
//   co_await kgui::PrefsDB::flush(std::move(*db));   // flushes, then releases the handle
//
// Opening is shared: every open of a file (by any path that resolves to it) while a handle is alive returns
// that handle, and a database that background work still holds is reused rather than opened twice. The
// layout: schema child 0 a bytes list, child 1 a const-size B-tree map with 4096-byte nodes, child 2 a Node.
// What each holds is its users' business.
//
// Lifetime: the process-wide registry holds one reference to each open handle. A user that is done calls
// `release` (or `flush`, which releases) before dropping its reference, so that the registry lets go when the
// last user does and the database closes.
//
// Locks: the open lock (async) serialises opens; the registry's TinyLock is a leaf, held only for lookups,
// insertions and removals, never while a database is opened or closed.

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "kdb/db.h"
#include "kdb/db_collections/db_btree_map/db_const_size_btree_map.h"
#include "kdb/db_collections/db_bytes_list/bytes_list_core.h"
#include "kdb/db_schema/db_schema.h"
#include "klib/sync/locks/async_lock.h"
#include "klib/task/future.h"

namespace kgui {

using PrefsMap = kdb::DBConstSizeBTreeMap<uint64_t, uint64_t>;

// The clock of the open's retries: tests hand in one that moves only when slept on.
class PrefsDBClock {
 public:
  virtual ~PrefsDBClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual klib::Future<void> sleep(std::chrono::milliseconds d) = 0;
};
PrefsDBClock& system_prefs_db_clock();

class PrefsDB {
 public:
  struct Content {
    std::shared_ptr<kdb::DB> db;
    kdb::BytesListCore list;
    PrefsMap::Raw map;
    kdb::SchemaNode node;
  };

  PrefsDB(std::string canonical_path, Content content)
      : canonical_path(std::move(canonical_path)), content(std::move(content)) {}

  // The preferences database's path in the application data folder, computed once per process. An
  // unavailable data folder is fatal.
  static std::string path();

  // Opens or creates the file at `path`. While the file is locked by another process (or cannot be read),
  // attempts repeat every 30 ms, each failure logged, until 3 s passed; then the last error is returned.
  static klib::Future<std::expected<std::shared_ptr<PrefsDB>, std::string>> open(
      std::string path, PrefsDBClock& clock = system_prefs_db_clock());

  // Flushes the handle's database, then releases the handle (either way).
  static klib::Future<std::expected<void, std::string>> flush(std::shared_ptr<PrefsDB> handle);

  // Called just before the caller drops `handle`: when only the caller and the registry hold it, the registry
  // lets go, so that the database closes with the caller's reference.
  static void release(const std::shared_ptr<PrefsDB>& handle);

  const std::string canonical_path;
  klib::AsyncLock<Content> content;
};

// A record of one-byte keys to texts, as the game's settings reader keeps them.
struct U8KeyedSettings {
  std::unordered_map<uint8_t, std::string> pending;
  std::unordered_map<uint8_t, std::string> saved;

  // The pending text of `key`, else the saved one; an empty text counts as absent (a pending empty text hides
  // a saved one).
  std::optional<std::string> get(uint8_t key) const;
};

// A stored file-access grant: one row of a bytes list of the preferences database, as JSON.
struct BookMarkItem {
  std::string path;
  std::vector<uint8_t> bookmark;
  uint32_t app_perm_ver = 0;

  std::string to_json() const;
  static std::expected<BookMarkItem, std::string> from_json(std::string_view text);
  bool operator==(const BookMarkItem&) const = default;
};

}  // namespace kgui
