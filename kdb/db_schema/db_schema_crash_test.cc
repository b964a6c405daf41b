// A child process adds schema items and bytes-list rows, commits and syncs until it is killed with SIGKILL at
// a random moment; the database it leaves must load with its schema and show exactly the tree of the last
// sync it reported or of the sync it was running.

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kdb/db_collections/db_bytes_list/bytes_list_core.h"
#include "kdb/db_context/storage_lock_slot.h"
#include "kdb/db_core.h"
#include "kdb/db_schema/db_schema.h"
#include "kdb/testing/crash_harness.h"
#include "kdb/testing/crash_server.h"
#include "kdb/testing/temp_dir.h"
#include "kdb/testing/test_db.h"

namespace kdb {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::run;

constexpr const char* kServerEnv = "KDB_SCHEMA_CRASH_SERVER";

// A schema item as its users see it: a Node with children keyed "n:<name>" or "k:<key>", or a collection
// holding the rows of a bytes list.
struct Item {
  bool node = true;
  std::map<std::string, Item> children;
  std::vector<Bytes> rows;
  bool operator==(const Item&) const = default;
};

DBPathItem::Segment segment_of(const std::string& key) {
  if (key[0] == 'n') return std::string_view(key).substr(2);
  return uint32_t(std::stoul(key.substr(2)));
}

// One change: under the Node at `parent`, a new Node `key`, or a row pushed into the collection `key`.
struct Change {
  std::vector<std::string> parent;
  std::string key;
  bool node = false;
  Bytes row;
};
struct Step {
  std::vector<Change> changes;
  bool sync = false;
};

void node_paths(const Item& item, std::vector<std::string>& path, std::vector<std::vector<std::string>>& out) {
  out.push_back(path);
  for (const auto& [key, child] : item.children) {
    if (!child.node) continue;
    path.push_back(key);
    node_paths(child, path, out);
    path.pop_back();
  }
}

// Both the child (through the database) and the parent (on its model) derive the same step from the seed,
// the step number and the model.
Step make_step(uint64_t seed, uint64_t k, Item& model) {
  std::mt19937_64 rng(seed * 1000003 + k);
  Step step;
  step.sync = rng() % 2 == 0;
  int n = 1 + int(rng() % 3);
  for (int i = 0; i < n; ++i) {
    std::vector<std::vector<std::string>> nodes;
    std::vector<std::string> path;
    node_paths(model, path, nodes);
    Change c{nodes[rng() % nodes.size()], {}, false, {}};
    Item* parent = &model;
    for (const auto& key : c.parent) parent = &parent->children.at(key);
    uint64_t r = rng() % 4;
    c.key = r == 0 ? "n:item" + std::to_string(rng() % 100) : "k:" + std::to_string(rng() % 20);
    c.node = r <= 1;
    auto found = parent->children.find(c.key);
    if (found != parent->children.end() && (c.node || found->second.node)) continue;
    if (c.node) {
      parent->children[c.key] = Item{};
    } else {
      c.row.resize(rng() % 60);
      for (auto& b : c.row) b = uint8_t(rng());
      Item& coll = parent->children[c.key];
      coll.node = false;
      coll.rows.push_back(c.row);
    }
    step.changes.push_back(std::move(c));
  }
  return step;
}

klib::Future<DBResult<void>> apply(DBContextWriteLocked& l, const DBSchema& schema, const Change& c) {
  DBPath path;
  for (const auto& key : c.parent) path = std::move(path).push_seg(segment_of(key));
  SchemaNode parent = schema.root();
  if (!path.empty()) {
    auto found = co_await schema.get(l, schema.root(), path, 0);
    if (!found) co_return std::unexpected(found.error());
    parent = *found;
  }
  if (c.node) {
    auto made = co_await schema.create(l, parent, segment_of(c.key));
    if (!made) co_return std::unexpected(made.error());
    co_return DBResult<void>{};
  }
  auto box = co_await schema.get_or_create_box(l, parent, std::get<uint32_t>(segment_of(c.key)));
  if (!box) co_return std::unexpected(box.error());
  auto list = co_await BytesListCore::open_or_create(l, box->first, box->second, kSchemaNamesCfg);
  if (!list) co_return std::unexpected(list.error());
  auto editor = co_await list->editor(l);
  if (!editor) co_return std::unexpected(editor.error());
  if (auto r = co_await editor->push(l, c.row); !r) co_return std::unexpected(r.error());
  co_return co_await editor->commit(l);
}

// The child: loads the database and runs the workload until it is killed, acknowledging every finished sync.
void run_child(const std::string& path, uint64_t seed) {
  auto loaded = run(DB::load(DBOptions{}, path, testing::no_flush_fs()));
  if (!loaded) {
    std::fprintf(stderr, "the child cannot load %s: %s\n", path.c_str(), loaded.error().message().c_str());
    testing::report_loaded(false);
    _exit(5);
  }
  std::shared_ptr<DB> db = std::move(*loaded);
  FILE* acks = std::fopen(testing::acks_path(path).c_str(), "ab");
  if (!acks) _exit(3);
  testing::report_loaded(true);
  const DBSchema& schema = db->core().schema()->schema;
  Item model;
  for (uint64_t k = 0;; ++k) {
    Step step = make_step(seed, k, model);
    auto done = run([&]() -> klib::Future<DBResult<void>> {
      auto txn = co_await db->context();
      {
        auto l = co_await txn.lock();
        for (const Change& c : step.changes) {
          if (auto r = co_await apply(l, schema, c); !r) co_return r;
        }
        if (step.sync) {
          if (auto r = co_await DBContextWrite::commit_and_sync(l); !r) co_return r;
        }
      }
      co_return co_await DBContextWrite::commit(std::move(txn));
    }());
    if (!done) {
      std::fprintf(stderr, "step %llu failed: %s\n", (unsigned long long)k, done.error().message().c_str());
      _exit(2);
    }
    if (step.sync) {
      uint64_t acked = k;
      if (std::fwrite(&acked, sizeof acked, 1, acks) != 1 || std::fflush(acks) != 0) _exit(3);
    }
  }
}

[[maybe_unused]] const bool crash_server = testing::register_crash_server(kServerEnv, run_child);

// Reads the tree under `node` back from the database.
klib::Future<DBResult<Item>> read_item(DBContextWriteLocked& l, const DBSchema& schema, SchemaNode node) {
  // Asking brings the Node's maps in line with what this transaction sees.
  if (auto r = co_await schema.contains(l, node, 0u); !r) co_return std::unexpected(r.error());
  SegmentMap<SchemaChild> children;
  {
    auto state = co_await lock_beside_storage(l, node->state);
    children = state->table.children;
  }
  Item item;
  for (const auto& [segment, child] : children) {
    std::string key = segment.is_name() ? "n:" + segment.name() : "k:" + std::to_string(segment.id());
    if (child.kind == SchemaItemKind::Node) {
      auto next = co_await schema.get(l, node, DBPath().push_seg(segment.segment()), 0);
      if (!next) co_return std::unexpected(next.error());
      auto sub = co_await read_item(l, schema, *next);
      if (!sub) co_return sub;
      item.children[key] = std::move(*sub);
      continue;
    }
    auto box = co_await schema.get_box(l, node, segment.id());
    if (!box) co_return std::unexpected(box.error());
    auto list = co_await BytesListCore::open(l, *box);
    if (!list) co_return std::unexpected(list.error());
    auto editor = co_await list->editor(l);
    if (!editor) co_return std::unexpected(editor.error());
    Item coll{false, {}, {}};
    for (uint64_t r = 0;; ++r) {
      auto row = co_await editor->get(l, r);
      if (!row) co_return std::unexpected(row.error());
      if (!*row) break;
      coll.rows.emplace_back((*row)->begin(), (*row)->end());
    }
    item.children[key] = std::move(coll);
  }
  co_return item;
}

DBResult<Item> read_tree(DB& db) {
  return run([&]() -> klib::Future<DBResult<Item>> {
    auto txn = co_await db.context();
    DBResult<Item> out = Item{};
    {
      auto l = co_await txn.lock();
      out = co_await read_item(l, db.core().schema()->schema, db.core().schema()->schema.root());
    }
    if (auto r = co_await DBContextWrite::commit(std::move(txn)); !r) co_return std::unexpected(r.error());
    co_return out;
  }());
}

TEST(SchemaCrashTest, KilledSchemaWorkLosesNoSyncedItemOrRow) {
  std::mt19937_64 rng(77);
  testing::CrashServer server(kServerEnv);
  testing::TempDir dir;
  std::string fresh = dir.file("fresh.kdb").string();
  ASSERT_TRUE(run(DB::create(testing::quiet_options(), fresh, testing::no_flush_fs())));
  std::string path = dir.file("crash.kdb").string();
  std::string copy = dir.file("copy.kdb").string();
  const int wanted = testing::crash_runs() / 4;  // kills that land after an acknowledged sync
  for (int iteration = 0; server.wants_more(iteration, wanted); ++iteration) {
    uint64_t seed = rng();
    auto acked = server.run_killed(fresh, path, seed, std::chrono::microseconds(rng() % 8000));
    ASSERT_TRUE(acked) << "run " << iteration << ": " << acked.error();
    // The trees at the syncs: the one acknowledged last and the one the child may have been running.
    Item model;
    auto synced = testing::synced_states(
        *acked, [&](uint64_t k) { return make_step(seed, k, model).sync; }, [&] { return model; });

    std::filesystem::remove(copy);
    std::filesystem::copy_file(path, copy);
    auto db = run(DB::load(testing::quiet_options(), copy, testing::no_flush_fs()));
    ASSERT_TRUE(db) << "run " << iteration << ": " << db.error().message();
    ASSERT_EQ(testing::check_chunk_space(**db), "") << "run " << iteration;
    auto tree = read_tree(**db);
    ASSERT_TRUE(tree) << "run " << iteration << ": " << tree.error().message();
    ASSERT_TRUE(*tree == synced.acked || *tree == synced.next)
        << "run " << iteration << ": the schema holds neither the last acknowledged sync (" << synced.index
        << ") nor the next one";
  }
  EXPECT_TRUE(server.landed_mid_work(wanted));
}

}  // namespace
}  // namespace kdb
