#include "kdb/db_collections/db_btree_map/btree_map/node_id_map.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace kdb::node_id_map_test {
namespace {

// Every entry of the model is found with its value, nothing else is, and iteration yields each entry once.
void expect_same(const NodeIdMap<std::string>& map, const std::map<uint64_t, std::string>& model, uint64_t id_limit,
                 const char* name) {
  ASSERT_EQ(map.size(), model.size()) << name;
  std::map<uint64_t, std::string> seen;
  for (const auto& [id, value] : map) EXPECT_TRUE(seen.emplace(id, value).second) << name << " twice: " << id;
  EXPECT_EQ(seen, model) << name;
  for (const auto& [id, value] : model) {
    auto it = map.find(id);
    ASSERT_NE(it, map.end()) << name << " lost " << id;
    EXPECT_EQ(it->second, value) << name;
  }
  for (uint64_t probe = 0; probe < id_limit; ++probe) EXPECT_EQ(map.contains(probe), model.contains(probe)) << name;
}

// Random inserts, overwrites and erases (by id and through an iterator) against std::map. The id sets are
// the ones a probe sequence finds hardest: dense ids, ids a power of two apart (one home slot under a
// modulo), a few ids crowded into one run, and removals that have to close gaps across the index's end.
TEST(NodeIdMapTest, AgreesWithAMapThroughInsertsErasesAndGrowth) {
  struct Case {
    const char* name;
    uint64_t count;   // distinct ids drawn from
    uint64_t stride;  // id = k * stride
    int steps;
  };
  const Case cases[] = {
      {"dense", 300, 1, 4000},
      {"strided by 1024", 300, 1024, 4000},
      {"few ids, many erases", 12, 1, 3000},
      {"large ids", 500, 0x0123456789ull, 4000},
  };
  for (const Case& c : cases) {
    std::mt19937_64 rng(7);
    NodeIdMap<std::string> map;
    std::map<uint64_t, std::string> model;
    for (int step = 0; step < c.steps; ++step) {
      const uint64_t id = (rng() % c.count) * c.stride;
      switch (rng() % 4) {
        case 0:
        case 1: {
          const std::string value = std::to_string(step);
          const bool fresh = !model.contains(id);
          auto [it, inserted] = map.insert_or_assign(id, value);
          EXPECT_EQ(inserted, fresh) << c.name;
          EXPECT_EQ(it->first, id) << c.name;
          model[id] = value;
          break;
        }
        case 2: EXPECT_EQ(map.erase(id), model.erase(id)) << c.name; break;
        case 3:
          if (auto it = map.find(id); it != map.end()) {
            map.erase(it);
            model.erase(id);
          }
          break;
      }
      if (step % 97 == 0) expect_same(map, model, c.stride == 1 ? c.count + 2 : 0, c.name);
    }
    expect_same(map, model, c.stride == 1 ? c.count + 2 : 0, c.name);
    map.clear();
    EXPECT_TRUE(map.empty()) << c.name;
    EXPECT_EQ(map.find(0), map.end()) << c.name;
    map.insert_or_assign(c.stride, "again");
    EXPECT_EQ(map.at(c.stride), "again") << c.name;
    EXPECT_EQ(map.size(), 1u) << c.name;
  }
}

}  // namespace
}  // namespace kdb::node_id_map_test
