#include "lookup_common/search_and_methods/pronunciation_provider.h"

#include <gtest/gtest.h>

#include "lookup_common/testing/map_provider.h"

namespace lookup_common {
namespace {

using testing::MapProvider;
using testing::run_now;
using Strings = std::vector<std::string>;

TEST(Providers, NoProviderKnowsNothing) {
  PronunciationNoProvider p;
  Strings out;
  EXPECT_TRUE(run_now(p.lookup("北", out)).has_value());
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(p.debug_text(), "PronunciationNoProvider");
}

TEST(Providers, MultiAsksMembersInOrderUntilOneFails) {
  // This member has readings for both units but fails for "y".
  auto a = std::make_unique<MapProvider>(std::map<std::string, Strings>{{"x", {"a1"}}, {"y", {"a2"}}},
                                         std::set<std::string>{"y"});
  auto b = std::make_unique<MapProvider>(std::map<std::string, Strings>{{"x", {"b1"}}, {"y", {"b2"}}});
  // Ownership moves into the list below, but the object stays where it is, so its lookup count can
  // still be read while `multi` lives.
  MapProvider* second = b.get();
  std::vector<std::unique_ptr<PronunciationProvider>> list;
  list.push_back(std::move(a));
  list.push_back(std::move(b));
  auto multi = make_provider(std::move(list));
  EXPECT_EQ(multi->debug_text(), "PronunciationProviderMulti([MapProvider, MapProvider])");

  Strings out;
  EXPECT_TRUE(run_now(multi->lookup("x", out)).has_value());
  EXPECT_EQ(out, (Strings{"a1", "b1"}));

  out.clear();
  auto failed = run_now(multi->lookup("y", out));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text, "no reading for y");
  // The failing member appended its reading before it reported the error, and the walk does not
  // take it back.
  EXPECT_EQ(out, (Strings{"a2"}));
  // The one lookup is that of "x"; "y" ended at the first member.
  EXPECT_EQ(second->lookups, 1);
}

TEST(Providers, ListOfOneIsUsedDirectly) {
  EXPECT_EQ(make_provider({})->debug_text(), "PronunciationNoProvider");
  std::vector<std::unique_ptr<PronunciationProvider>> list;
  list.push_back(std::make_unique<MapProvider>(std::map<std::string, Strings>{}));
  EXPECT_EQ(make_provider(std::move(list))->debug_text(), "MapProvider");
}

TEST(PronunciationCache, StoresListsAndEmptyLists) {
  PronunciationCache c;
  Strings out{"stale"};
  EXPECT_FALSE(c.get("北", out));
  c.put("北", {"bei", "bo"});
  // An empty list is an answer too: the later get is a hit that empties `out`, not a miss.
  c.put("x", {});
  EXPECT_TRUE(c.get("北", out));
  EXPECT_EQ(out, (Strings{"bei", "bo"}));
  EXPECT_TRUE(c.get("x", out));
  EXPECT_TRUE(out.empty());
}

TEST(PronunciationCache, GrowingPastTheLimitDropsOldEntries) {
  PronunciationCache c;
  Strings out;
  c.put("old", {"a"});
  c.put("kept", {"b"});
  int filler = 0;
  // `filler` carries on between calls, so each put adds a new key and the size really grows.
  auto fill_to = [&](size_t size) {
    while (c.size() < size) c.put("u" + std::to_string(filler++), {});
  };
  fill_to(3002);
  EXPECT_TRUE(c.get("kept", out));  // 3,000 counts old: its stamp is refreshed
  fill_to(PronunciationCache::kMaxEntries);
  EXPECT_TRUE(c.get("old", out));  // a hit within 1,024 counts would not refresh; this one does
  c.put("last", {});
  // One entry too many: everything older than 2,048 counts leaves in one sweep.
  EXPECT_EQ(c.size(), PronunciationCache::kKeepWithin + 1);
  // Refreshed about 1,100 counts before the sweep, so still within 2,048.
  EXPECT_TRUE(c.get("kept", out));
  EXPECT_EQ(out, (Strings{"b"}));
  EXPECT_TRUE(c.get("old", out));
  EXPECT_FALSE(c.get("u0", out));
}

}  // namespace
}  // namespace lookup_common
