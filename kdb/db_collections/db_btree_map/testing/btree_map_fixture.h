#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "kdb/db_collections/db_btree_map/db_const_size_btree_map.h"
#include "kdb/db_context/db_context_write.h"
#include "kdb/testing/test_db.h"

namespace kdb::testing {

// A new map of chunk size 256 in a new box, edited inside one write transaction that is committed at the end.
template <class K, class V>
class BTreeMapFixture : public TestDB {
 protected:
  using Map = DBConstSizeBTreeMap<K, V>;

  void SetUp() override {
    TestDB::SetUp();
    txn.emplace(run(db->context()));
    locked.emplace(run(txn->lock()));
    auto created = run(DBContextWrite::create_box(*locked, 0));
    ASSERT_TRUE(created);
    box.emplace(*created);
    auto m = run(Map::create(*locked, *box, 256, true));
    ASSERT_TRUE(m) << m.error().message();
    map.emplace(std::move(*m));
  }

  void TearDown() override {
    ed.reset();
    locked.reset();
    if (txn) (void)run(DBContextWrite::commit(std::move(*txn)));
  }

  BTreeMapEditor& editor() {
    if (!ed) ed.emplace(run(map->editor(*locked)).value());
    return *ed;
  }

  std::optional<DBContextWrite> txn;
  std::optional<DBContextWriteLocked> locked;
  std::optional<DBBox> box;
  std::optional<typename Map::Raw> map;
  std::optional<BTreeMapEditor> ed;
};

}  // namespace kdb::testing
