// Random operations on maps of every shape, checked against std::set, std::map and std::multiset, with the
// node budget forced down so that saves happen in the middle of edits. After every flush the stored tree is
// read back byte by byte and checked on its own.
//
// KDB_BTREE_MODEL_SEED replays one seed; KDB_BTREE_MODEL_SCALE divides the number of operations (the
// sanitizer builds run with a smaller share).

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <random>
#include <set>

#include "kdb/db_collections/db_btree_map/db_const_size_btree_map.h"
#include "kdb/db_collections/db_btree_map/testing/btree_box_checker.h"
#include "kdb/db_context/db_context_write.h"
#include "kdb/testing/test_db.h"

namespace kdb::btree_model_test {
namespace {

using testing::run;

// Each test case pairs one shape of map with one way of drawing keys. An operation is made on the
// editor and on the matching std container, and the two answers must agree; saves, commits and
// reloads are mixed in between. The editor works through the current locked transaction, so both
// are replaced together whenever a transaction ends, and edits are flushed before an editor is
// dropped. One generator drives keys, values, operations and budgets, so an added or removed draw
// changes the rest of a seed's run.
enum class Kind { Set, Map, Multi };
enum class Gen { Sequential, Descending, Random, Clustered, DupHeavy };

// These names make up the test names and are hashed into the default seed, so renaming one also
// changes the operations that case runs.
const char* name(Kind k) { return k == Kind::Set ? "set" : k == Kind::Map ? "map" : "multimap"; }
const char* name(Gen g) {
  switch (g) {
    case Gen::Sequential: return "sequential";
    case Gen::Descending: return "descending";
    case Gen::Random: return "random";
    case Gen::Clustered: return "clustered";
    case Gen::DupHeavy: return "dup_heavy";
  }
  return "";
}

// Text that does not start with a decimal number gives 0, not the fallback, which is used only
// when the variable is unset.
uint64_t env_u64(const char* var, uint64_t fallback) {
  const char* v = std::getenv(var);
  return v ? std::strtoull(v, nullptr, 10) : fallback;
}

using testing::k3;

// Only the member that matches the test's Kind is filled; the other two stay empty.
struct Model {
  std::set<uint64_t> set;
  std::map<uint64_t, uint64_t> map;
  std::multiset<std::pair<uint64_t, uint64_t>> multi;
};

class BTreeModelTest : public testing::TestDB, public ::testing::WithParamInterface<std::tuple<Kind, Gen>> {
 protected:
  using SetMap = DBConstSizeBTreeMap<uint64_t, void>;
  using ValMap = DBConstSizeBTreeMap<uint64_t, uint64_t>;

  void SetUp() override {
    TestDB::SetUp();
    kind = std::get<0>(GetParam());
    gen = std::get<1>(GetParam());
    begin_txn();
    auto created = run(DBContextWrite::create_box(*locked, 0));
    ASSERT_TRUE(created);
    // The id outlives the database object, and reopen() finds the box again by it.
    box_id = (*(*created)->try_lock())->id;
    box.emplace(*created);
    if (kind == Kind::Set) {
      auto m = run(SetMap::create(*locked, *box, 256, true));
      ASSERT_TRUE(m) << m.error().message();
      set_raw.emplace(std::move(*m));
    } else {
      auto m = run(ValMap::create(*locked, *box, 256, true));
      ASSERT_TRUE(m) << m.error().message();
      val_raw.emplace(std::move(*m));
    }
    // This runs before run_ops() seeds the generator, so the first editor's budget comes from the
    // default seed and is the same for every KDB_BTREE_MODEL_SEED.
    new_editor();
  }

  // Takes things down in the reverse order of their making: the editor, the lock, then the
  // transaction. The transaction may already be gone if reopen() failed halfway, hence the test.
  void TearDown() override {
    ed.reset();
    locked.reset();
    if (txn) (void)run(DBContextWrite::commit(std::move(*txn)));
    txn.reset();
  }

  void begin_txn() {
    txn.emplace(run(db->context()));
    locked.emplace(run(txn->lock()));
  }

  void new_editor() {
    ed.reset();
    ed.emplace((set_raw ? run(set_raw->editor(*locked)) : run(val_raw->editor(*locked))).value());
    // A budget of 1, 2 or 3 nodes, drawn anew for each editor.
    ed->set_node_budget(1 + rng() % 3);
  }

  // Sequential and Descending advance the counter on lookups, walks and removals too, so the
  // inserted keys have gaps. An operation draws at most one key, so 6,700 steps keep Descending
  // above 993,000, far from wrapping below zero.
  uint64_t next_key() {
    switch (gen) {
      case Gen::Sequential: return counter++;
      case Gen::Descending: return 1'000'000 - counter++;
      case Gen::Random: return rng() % 200000;
      case Gen::Clustered: {
        // Small clusters far apart: keys need all their bytes and layouts widen.
        uint64_t cluster = rng() % 8;
        // The cluster number fills the top byte. Cluster 2 gives 0x0200000000000000 + 0x02468ACF12
        // + 0..199, while cluster 0 gives just 0..199. That makes at most 1,600 different keys, so
        // repeats are common.
        return (cluster << 56) + (cluster * 0x0123456789ull) + rng() % 200;
      }
      // With 40 keys and 4 values there are at most 160 different pairs, so a multimap soon gets
      // both repeated keys and exact duplicates.
      case Gen::DupHeavy: return rng() % 40;
    }
    return 0;
  }
  uint64_t next_value() { return gen == Gen::DupHeavy ? rng() % 4 : rng() % 100000; }

  void check_box() {
    auto problem = run(testing::check_btree_box(*locked, *box));
    ASSERT_EQ(problem, "") << "step " << step;
  }

  void flush() {
    auto r = run(ed->flush(*locked));
    ASSERT_TRUE(r) << r.error().message();
    // The length is compared after the flush and before the box check, so a wrong count is
    // reported even when the tree itself is well formed.
    EXPECT_EQ(ed->info().len, size());
    check_box();
  }

  uint64_t size() const {
    return kind == Kind::Set ? model.set.size() : kind == Kind::Map ? model.map.size() : model.multi.size();
  }

  // Takes the map through a full close and load from the file. Whatever was obtained from the old
  // database is released before db.reset(), and the box is then looked up by id and the map
  // opened, not created. The new editor must report the model's size from the stored state alone.
  void reopen() {
    flush();
    ASSERT_TRUE(run(DBContextWrite::commit_and_sync(*locked)));
    ed.reset();
    locked.reset();
    ASSERT_TRUE(run(DBContextWrite::commit(std::move(*txn))));
    txn.reset();
    box.reset();
    set_raw.reset();
    val_raw.reset();
    db.reset();
    auto loaded = run(DB::load(DBOptions{}, dir.file("test.db")));
    ASSERT_TRUE(loaded) << loaded.error().message();
    db = std::move(*loaded);
    begin_txn();
    auto entry = run(DBCacheWrite::box_entry(*db, locked->storage(), box_id));
    ASSERT_TRUE(entry);
    box.emplace(*entry);
    if (kind == Kind::Set) {
      auto m = run(SetMap::open(*locked, *box));
      ASSERT_TRUE(m) << m.error().message();
      set_raw.emplace(std::move(*m));
    } else {
      auto m = run(ValMap::open(*locked, *box));
      ASSERT_TRUE(m) << m.error().message();
      val_raw.emplace(std::move(*m));
    }
    new_editor();
    EXPECT_EQ(ed->info().len, size());
  }

  // The entry under the cursor: key and value, or none past the end.
  std::optional<std::pair<uint64_t, uint64_t>> cursor() const {
    auto e = ed->cursor_entry();
    if (!e) return std::nullopt;
    return std::pair{e->key[0], e->value.payload()};
  }

  // The model's entries from the first one not below (k, v), in order.
  std::vector<std::pair<uint64_t, uint64_t>> model_from(uint64_t k, size_t n) const {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    if (kind == Kind::Set) {
      // A set has no values, so 0 stands in for one; op_walk() thereby also requires the cursor's
      // payload to be 0 for sets.
      for (auto it = model.set.lower_bound(k); it != model.set.end() && out.size() < n; ++it) out.push_back({*it, 0});
    } else if (kind == Kind::Map) {
      for (auto it = model.map.lower_bound(k); it != model.map.end() && out.size() < n; ++it) out.push_back(*it);
    } else {
      // {k, 0} is the smallest possible pair for k, so the search starts at the first of the key's
      // values.
      for (auto it = model.multi.lower_bound({k, 0}); it != model.multi.end() && out.size() < n; ++it)
        out.push_back(*it);
    }
    return out;
  }

  void op_insert() {
    uint64_t k = next_key();
    uint64_t v = next_value();
    DBResult<bool> r;
    bool want;
    if (kind == Kind::Set) {
      r = run(ed->insert(*locked, k3(k)));
      want = model.set.insert(k).second;
    } else if (kind == Kind::Map) {
      r = run(ed->insert(*locked, k3(k), v));
      auto [it, added] = model.map.try_emplace(k, v);
      // Inserting into a map reports true when something changed: 5 -> 10 on a new key is true, 5
      // -> 10 again is false, 5 -> 11 is true. This must be worked out before the next line
      // overwrites the old value.
      want = added || it->second != v;
      it->second = v;
    } else {
      r = run(ed->insert_pair(*locked, k3(k), v));
      // An exact pair already held is refused, so the multiset never holds the same pair twice.
      want = !model.multi.contains({k, v});
      if (want) model.multi.insert({k, v});
    }
    ASSERT_TRUE(r) << "step " << step << ": " << r.error().message();
    ASSERT_EQ(*r, want) << "step " << step << " insert " << k << " " << v;
  }

  // A key near those held, half of the time one that is held.
  uint64_t probe_key() {
    uint64_t k = next_key();
    if (rng() % 2 == 0) {
      auto held = model_from(k, 1);
      if (!held.empty()) k = held[0].first;
    }
    return k;
  }

  // A lookup one of four ways: awaiting; without awaiting, which declines only when a save is due; without
  // awaiting while another holder has the node list's record, which may decline when it has to read; and
  // awaiting after the transaction let its storage lock go, so that every read on the way awaits.
  void op_get() {
    uint64_t k = probe_key();
    std::optional<DBResult<std::optional<uint64_t>>> got;
    switch (rng() % 4) {
      case 0: break;
      case 1: {
        // Read before the call, because the get itself may change whether a save is due.
        const bool save_due = ed->over_budget();
        got = ed->get_now(*locked, k3(k));
        ASSERT_TRUE(got || save_due) << "step " << step << " a free record made the get wait";
        break;
      }
      case 2: {
        // The record is held only to the end of this case, so a declined get is repeated below
        // with the record free.
        auto busy = box->inner()->try_lock();
        ASSERT_TRUE(busy);
        got = ed->get_now(*locked, k3(k));
        break;
      }
      default:
        // The storage lock is taken again right after the get, since the operations that follow
        // expect it.
        locked->guard().reset();
        got = run(ed->get(*locked, k3(k)));
        run(locked->lock_into());
    }
    if (!got) got = run(ed->get(*locked, k3(k)));
    auto& r = *got;
    ASSERT_TRUE(r) << r.error().message();
    auto want = model_from(k, 1);
    std::optional<uint64_t> expect;
    // For a repeated key the expected answer is its smallest value: with (7, 2) and (7, 5) held, a
    // get of 7 must give 2.
    if (!want.empty() && want[0].first == k) expect = want[0].second;
    ASSERT_EQ(*r, expect) << "step " << step << " get " << k;
  }

  void op_walk() {
    uint64_t k = next_key();
    auto r = run(ed->seek_ceil(*locked, TreeEntry::search_key(k3(k))));
    ASSERT_TRUE(r) << r.error().message();
    auto want = model_from(k, 12);
    // The loop goes one past the expected entries. With 3 expected, entries 0 to 2 are compared
    // and at 3 the cursor must be at the end. With the full 12, more may follow, so nothing is
    // asked of the last position.
    for (size_t i = 0; i <= want.size(); ++i) {
      auto at = cursor();
      if (i == want.size()) {
        ASSERT_FALSE(at && want.size() < 12) << "step " << step << " walk from " << k << " past the end";
        break;
      }
      ASSERT_EQ(at, want[i]) << "step " << step << " walk from " << k << " entry " << i;
      ASSERT_NO_FATAL_FAILURE(step_next());
    }
  }

  // One step of a walk, one of three ways: awaiting; without awaiting, which the transaction's storage lock
  // always allows; and without awaiting while another holder has the node list's record, where a step that
  // has to read must decline and leave the cursor as it was.
  void step_next() {
    std::optional<DBResult<bool>> moved;
    switch (rng() % 3) {
      case 0: break;
      case 1:
        moved = ed->next_now(*locked);
        ASSERT_TRUE(moved) << "step " << step << " a free record made the step wait";
        break;
      default: {
        // Records the node and position at each level of the path, so a move at any level shows
        // up, not just one in the leaf.
        auto where = [&] {
          std::vector<std::pair<uint64_t, uint64_t>> at;
          for (const EditorNode& n : ed->path()) at.emplace_back(n.node_id, n.position);
          return at;
        };
        auto before = where();
        auto busy = box->inner()->try_lock();
        ASSERT_TRUE(busy);
        moved = ed->next_now(*locked);
        if (!moved) {
          ASSERT_EQ(where(), before) << "step " << step << " a declined step moved the cursor";
        }
      }
    }
    if (!moved) moved = run(ed->next(*locked));
    ASSERT_TRUE(*moved) << moved->error().message();
  }

  void op_remove_range() {
    uint64_t a = probe_key();
    const uint64_t width = gen == Gen::Random ? 400 : gen == Gen::Clustered ? 60 : 25;
    // One time in eight the end lies just before the start, as in 100..99, and must remove
    // nothing. For a = 0 the subtraction wraps to the largest key, so the range then covers the
    // whole map; the model follows through the a <= b test.
    uint64_t b = rng() % 8 == 0 ? a - 1 : a + rng() % width;
    bool open_end = rng() % 40 == 0;
    TreeEntry from = TreeEntry::search_key(k3(a));
    std::optional<TreeEntry> to;
    // The end key is included, with all of its values; leaving it unset removes through to the end
    // of the map.
    if (!open_end) to = TreeEntry::search_key(k3(b));
    uint64_t want = 0;
    // This case replaces the range drawn above, whatever b and open_end say: both ends become the
    // same (a, v), and other values under the key must survive.
    if (kind == Kind::Multi && rng() % 2 == 0) {
      // A single pair, as the free-space map removes them.
      uint64_t v = next_value();
      from.extra = v;
      to = TreeEntry::search_key(k3(a), v);
      if (auto it = model.multi.find({a, v}); it != model.multi.end()) {
        auto [lo, hi] = model.multi.equal_range({a, v});
        want = std::distance(lo, hi);
        model.multi.erase(lo, hi);
      }
    } else if (open_end || a <= b) {
      uint64_t hi = open_end ? ~uint64_t{0} : b;
      if (kind == Kind::Set) {
        auto lo = model.set.lower_bound(a);
        auto end = model.set.upper_bound(hi);
        want = std::distance(lo, end);
        model.set.erase(lo, end);
      } else if (kind == Kind::Map) {
        auto lo = model.map.lower_bound(a);
        auto end = model.map.upper_bound(hi);
        want = std::distance(lo, end);
        model.map.erase(lo, end);
      } else {
        auto lo = model.multi.lower_bound({a, 0});
        // The largest value is paired with hi so that each pair under that last key falls inside
        // the range.
        auto end = model.multi.upper_bound({hi, ~uint64_t{0}});
        want = std::distance(lo, end);
        model.multi.erase(lo, end);
      }
    }
    auto r = run(ed->remove_range(*locked, from, to));
    ASSERT_TRUE(r) << "step " << step << ": " << r.error().message();
    ASSERT_EQ(*r, want) << "step " << step << " remove " << a << ".." << b;
  }

  void op_pop_last() {
    auto r = run(ed->pop_last(*locked));
    ASSERT_TRUE(r) << r.error().message();
    // Only sets get here, so the set's model is the one to ask. An empty map must answer with no
    // key, not an error.
    if (model.set.empty()) {
      ASSERT_FALSE(*r);
      return;
    }
    ASSERT_TRUE(*r);
    ASSERT_EQ((**r)[0], *model.set.rbegin()) << "step " << step;
    model.set.erase(std::prev(model.set.end()));
  }

  void run_ops(uint64_t ops) {
    // Without the variable each case has its own fixed seed, from its name; with it, all cases
    // share the given one.
    const uint64_t seed =
        env_u64("KDB_BTREE_MODEL_SEED", std::hash<std::string>{}(std::string(name(kind)) + name(gen)));
    rng.seed(seed);
    std::cout << "[ seed ] " << name(kind) << "/" << name(gen) << " KDB_BTREE_MODEL_SEED=" << seed << "\n";
    SCOPED_TRACE(::testing::Message() << "KDB_BTREE_MODEL_SEED=" << seed);
    for (step = 0; step < ops; ++step) {
      uint64_t pick = rng() % 1000;
      // Removals come in bursts so that maps also shrink to nothing and grow again.
      bool shrinking = (step / 1000) % 4 == 3;
      // Normally 60% of steps insert and 10% remove a range. While shrinking it is 25% each, gets
      // grow from 5% to 40%, and the branches for pop_last and save_nodes are never reached, as
      // range removal takes every pick from 700 to 949. Shrinking covers steps 3000 to 3999 of a
      // 6,700-step run.
      if (pick < (shrinking ? 250 : 600)) {
        op_insert();
      } else if (pick < 650) {
        op_get();
      } else if (pick < 700) {
        op_walk();
      } else if (pick < (shrinking ? 950 : 800)) {
        op_remove_range();
      } else if (pick < 850) {
        // For the other kinds this pick does nothing and the step is spent.
        if (kind == Kind::Set) op_pop_last();
      } else if (pick < 900) {
        auto r = run(ed->save_nodes(*locked));
        ASSERT_TRUE(r) << r.error().message();
      } else if (pick < 960) {
        auto r = run(ed->flush_if_over_budget(*locked));
        ASSERT_TRUE(r) << r.error().message();
      } else if (pick < 975) {
        flush();
      } else if (pick < 988) {
        // The flush comes before the editor goes, since changes not yet saved would go with it.
        // The raw map stays, and the new editor is opened from it under the new transaction.
        flush();
        ed.reset();
        locked.reset();
        ASSERT_TRUE(run(DBContextWrite::commit(std::move(*txn))));
        txn.reset();
        begin_txn();
        new_editor();
      } else if (pick < 996) {
        // Swaps the editor inside the same transaction, so the new one must carry on from what was
        // flushed but not yet committed.
        flush();
        new_editor();
      } else {
        reopen();
      }
      // A failed ASSERT returns only from the helper it stands in, so the loop has to look for it
      // here; otherwise later steps would run on a map and model that disagree.
      if (HasFatalFailure()) return;
    }
    flush();
    reopen();
    std::cout << "[ done ] " << name(kind) << "/" << name(gen) << ": " << size() << " entries, height "
              << int(ed->info().height) << ", " << ed->stored_node_count() << " nodes, "
              << (ed->info().value_ordered ? "repeated keys" : "unique keys") << "\n";
  }

  Kind kind{};
  Gen gen{};
  std::mt19937_64 rng;
  uint64_t counter = 0;
  uint64_t step = 0;
  Model model;
  uint32_t box_id = 0;
  std::optional<DBBox> box;
  std::optional<DBContextWrite> txn;
  std::optional<DBContextWriteLocked> locked;
  // Only one of these two is set, by Kind, and new_editor() chooses by which one it finds.
  std::optional<SetMap::Raw> set_raw;
  std::optional<ValMap::Raw> val_raw;
  // Declared last and so destroyed first, before the lock and transaction it was opened with.
  std::optional<BTreeMapEditor> ed;
};

// The divisor is at least 1, so a scale of 0 or unreadable text gives the full run. A scaled run
// takes the same first steps as the full one for a seed; at a scale of 7 it stops after 957 and
// never reaches the shrinking burst.
TEST_P(BTreeModelTest, RandomOperationsMatchTheModel) {
  // 15 runs of about 6,700 operations: 100,000 in all.
  run_ops(6700 / std::max<uint64_t>(1, env_u64("KDB_BTREE_MODEL_SCALE", 1)));
}

// Three kinds by five generators give the 15 cases, with names such as multimap_dup_heavy.
INSTANTIATE_TEST_SUITE_P(
    All, BTreeModelTest,
    ::testing::Combine(::testing::Values(Kind::Set, Kind::Map, Kind::Multi),
                       ::testing::Values(Gen::Sequential, Gen::Descending, Gen::Random, Gen::Clustered, Gen::DupHeavy)),
    [](const auto& info) { return std::string(name(std::get<0>(info.param))) + "_" + name(std::get<1>(info.param)); });

}  // namespace
}  // namespace kdb::btree_model_test
