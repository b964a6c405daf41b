/*
 * Checks the printed form of paths and items, and that a path keeps its own copy of what it was
 * built from.
 */
#include "kdb/db_storage/db_types.h"

#include <gtest/gtest.h>

namespace kdb {
namespace {

TEST(DBPathTest, TextForm) {
  EXPECT_EQ(fmt::format("{}", DBPath().push_seg("a").push_seg(7u).push_seg("b c")), "DBPath(a >> 7 >> b c)");
  EXPECT_EQ(fmt::format("{}", DBPath().push_seg(0u)), "DBPath(0)");
  EXPECT_EQ(fmt::format("{}", DBPath()), "DBPath()");
  // Width and alignment apply to a name, so "ab" is padded to four characters.
  EXPECT_EQ(fmt::format("[{:>4}]", DBPathItem::from_str("ab")), "[  ab]");
}

TEST(DBPathTest, BuildingCopiesItems) {
  DBPath one = DBPath().push_seg("x");
  ASSERT_EQ(one.items().size(), 1u);
  EXPECT_EQ(one.items()[0], DBPathItem::from_str("x"));
  EXPECT_TRUE(DBPath::from_items({}).empty());

  std::string name = "temp";
  std::vector<DBPathItem> items{DBPathItem::from_str(name), DBPathItem::from_str(3u)};
  DBPath path = DBPath::from_items(items);
  // Changing both sources after the build would show up in the text if the path still borrowed
  // from them.
  name = "changed";
  items.clear();
  EXPECT_EQ(fmt::format("{}", path), "DBPath(temp >> 3)");
}

}  // namespace
}  // namespace kdb
