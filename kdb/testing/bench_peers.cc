/*
 * Runs the SQLite and LMDB calls of the benchmarks; a failed open, prepare, exec or LMDB call goes
 * to bench_fail, which prints the library's own error text and aborts. SqliteFile keeps the
 * statements it prepares and frees them with the connection, while LmdbEnv hands out transactions
 * the caller must finish. LogSizedRows cuts rows from a pool of bytes such as random_bytes makes.
 */
#include "kdb/testing/bench_peers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace kdb::testing {

void bench_fail(const std::string& what) {
  std::fprintf(stderr, "benchmark stopped: %s\n", what.c_str());
  std::abort();
}

uint64_t folder_bytes(const std::filesystem::path& dir) {
  uint64_t sum = 0;
  for (const auto& f : std::filesystem::directory_iterator(dir)) sum += f.file_size();
  return sum;
}

SqliteFile::SqliteFile(const std::filesystem::path& path, int flags) {
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) fail("sqlite3_open_v2");
}

SqliteFile::~SqliteFile() {
  // SQLite refuses to close a connection that still has unfinalized statements, so they go first.
  for (sqlite3_stmt* st : statements_) sqlite3_finalize(st);
  sqlite3_close(db_);
}

void SqliteFile::fail(const char* what) const { bench_fail(std::string(what) + ": " + sqlite3_errmsg(db_)); }

void SqliteFile::exec(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql);
}

void SqliteFile::wal(SqliteSync sync) {
  exec("PRAGMA journal_mode=WAL");
  exec(sync == SqliteSync::kFull ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
}

sqlite3_stmt* SqliteFile::prepare(const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) fail(sql);
  // The destructor finalizes it, so callers must not.
  statements_.push_back(st);
  return st;
}

void lmdb_check(int rc, const char* what) {
  if (rc != MDB_SUCCESS) bench_fail(std::string(what) + ": " + mdb_strerror(rc));
}

LmdbEnv::LmdbEnv(const std::filesystem::path& dir, size_t map_size, unsigned flags) {
  lmdb_check(mdb_env_create(&env_), "mdb_env_create");
  lmdb_check(mdb_env_set_mapsize(env_, map_size), "mdb_env_set_mapsize");
  lmdb_check(mdb_env_open(env_, dir.c_str(), flags, 0644), "mdb_env_open");
}

MDB_txn* LmdbEnv::begin(unsigned flags) {
  MDB_txn* txn = nullptr;
  lmdb_check(mdb_txn_begin(env_, nullptr, flags, &txn), "mdb_txn_begin");
  return txn;
}

MDB_dbi LmdbEnv::main_dbi(MDB_txn* txn, unsigned flags) {
  MDB_dbi dbi = 0;
  lmdb_check(mdb_dbi_open(txn, nullptr, flags, &dbi), "mdb_dbi_open");
  return dbi;
}

LogSizedRows::LogSizedRows(std::vector<uint8_t> pool, size_t min, size_t max)
    : pool_(std::move(pool)), min_(min), max_(max) {
  // Strictly larger, so the modulus in row() stays above zero even for a row of max_ bytes.
  check(pool_.size() > max_, "a row pool larger than the largest row");
}

std::span<const uint8_t> LogSizedRows::row(std::mt19937_64& rng) const {
  double t = std::uniform_real_distribution<double>(0, 1)(rng);
  // Equal steps of t multiply the length by equal factors: with min_ 100 and max_ 10000, t = 0.5
  // gives about 1000.
  auto len = static_cast<size_t>(std::exp(std::log(double(min_)) + t * std::log(double(max_) / min_)));
  size_t off = rng() % (pool_.size() - len);
  // The span points into pool_, so it must not outlive this object.
  return {pool_.data() + off, len};
}

std::vector<uint8_t> random_bytes(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

}  // namespace kdb::testing
