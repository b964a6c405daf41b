#pragma once

// What the benchmarks need to run kdb and its peers, SQLite and LMDB, on the same work: the peers' stores
// with checked calls, the size of a store's files, and the rows they all write. A failed call stops the
// benchmark at once: a figure measured past a failure would mean nothing.

#include <lmdb.h>
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace kdb::testing {

[[noreturn]] void bench_fail(const std::string& what);

inline void check(bool ok, const char* what) {
  if (!ok) bench_fail(std::string(what) + " failed");
}

// For results that carry a `DBError`.
template <class R>
void must(const R& r) {
  if (!r) bench_fail(r.error().message());
}

// The size of the files directly in `dir`.
uint64_t folder_bytes(const std::filesystem::path& dir);

// ---- SQLite

enum class SqliteSync { kOff, kFull };

// One SQLite database file, open for the object's lifetime; the statements it prepared are finalized when it
// closes.
class SqliteFile {
 public:
  explicit SqliteFile(const std::filesystem::path& path, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ~SqliteFile();
  SqliteFile(const SqliteFile&) = delete;
  SqliteFile& operator=(const SqliteFile&) = delete;

  sqlite3* get() const { return db_; }
  void exec(const char* sql);
  // Write-ahead logging with `sync` as the synchronous setting.
  void wal(SqliteSync sync);
  sqlite3_stmt* prepare(const char* sql);
  // Binds `args` to the parameters 1, 2, ... in order (integers as 64-bit integers, byte ranges as blobs),
  // runs the statement to its end and resets it.
  template <class... Args>
  void step(sqlite3_stmt* st, const Args&... args) {
    int at = 1;
    (bind(st, at++, args), ...);
    if (sqlite3_step(st) != SQLITE_DONE) fail(sqlite3_sql(st));
    sqlite3_reset(st);
  }
  void begin() { exec("BEGIN"); }
  void commit() { exec("COMMIT"); }
  // Moves the log into the database file and empties it.
  void checkpoint() { exec("PRAGMA wal_checkpoint(TRUNCATE)"); }

 private:
  [[noreturn]] void fail(const char* what) const;
  static void bind(sqlite3_stmt* st, int at, int64_t v) { sqlite3_bind_int64(st, at, v); }
  static void bind(sqlite3_stmt* st, int at, std::span<const uint8_t> v) {
    sqlite3_bind_blob64(st, at, v.data(), v.size(), SQLITE_STATIC);
  }

  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
};

// ---- LMDB

void lmdb_check(int rc, const char* what);

// An LMDB value over a number's bytes or a contiguous range's bytes; it does not copy them.
template <class T>
MDB_val mdb_val(const T& v) {
  if constexpr (std::is_arithmetic_v<T>) {
    return MDB_val{sizeof v, const_cast<T*>(&v)};
  } else {
    return MDB_val{std::size(v) * sizeof(*std::data(v)), const_cast<void*>(static_cast<const void*>(std::data(v)))};
  }
}

// One LMDB environment in a folder, open for the object's lifetime.
class LmdbEnv {
 public:
  LmdbEnv(const std::filesystem::path& dir, size_t map_size, unsigned flags = 0);
  ~LmdbEnv() { mdb_env_close(env_); }
  LmdbEnv(const LmdbEnv&) = delete;
  LmdbEnv& operator=(const LmdbEnv&) = delete;

  MDB_env* get() const { return env_; }
  MDB_txn* begin(unsigned flags = 0);
  static void commit(MDB_txn* txn) { lmdb_check(mdb_txn_commit(txn), "mdb_txn_commit"); }
  // The unnamed database.
  static MDB_dbi main_dbi(MDB_txn* txn, unsigned flags);
  template <class K, class V>
  static void put(MDB_txn* txn, MDB_dbi dbi, const K& key, const V& value, unsigned flags = 0) {
    MDB_val k = mdb_val(key), v = mdb_val(value);
    lmdb_check(mdb_put(txn, dbi, &k, &v, flags), "mdb_put");
  }

 private:
  MDB_env* env_ = nullptr;
};

// ---- rows

// Rows cut from one stretch of data at random places, their lengths spread evenly on a log scale from `min`
// to `max` bytes; the same generator state gives the same row.
class LogSizedRows {
 public:
  LogSizedRows(std::vector<uint8_t> pool, size_t min, size_t max);
  std::span<const uint8_t> row(std::mt19937_64& rng) const;

 private:
  std::vector<uint8_t> pool_;
  size_t min_, max_;
};

// `n` bytes that do not compress, the same for the same seed.
std::vector<uint8_t> random_bytes(size_t n, uint64_t seed);

}  // namespace kdb::testing
