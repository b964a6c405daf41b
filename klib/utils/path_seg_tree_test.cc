/*
 * Checks how paths are cut into numbered segments, how a segment is hashed, and how records land
 * in the trie built from those segments. The trie cases depend on the cutting rules, since two
 * spellings share a node exactly when their segments agree.
 */
#include "klib/utils/path_seg_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace klib {
namespace {

std::vector<std::pair<uint64_t, std::string>> segments(std::string_view path) {
  std::vector<std::pair<uint64_t, std::string>> out;
  PathSegIter it(path);
  while (auto s = it.next()) out.emplace_back(s->index, s->text);
  return out;
}

TEST(PathSegIter, Segments) {
  using S = std::vector<std::pair<uint64_t, std::string>>;
  struct Case {
    std::string path;
    S want;
  };
  Case cases[] = {
      {"/a/b", {{0, ""}, {1, "a"}, {2, "b"}}},
      {"./a/../b", {{0, "."}, {1, "a"}, {2, ".."}, {3, "b"}}},
      {"a//b/", {{0, "a"}, {1, "b"}}},
      {"/", {{0, ""}}},
      {"//x/./y/.", {{0, ""}, {1, "x"}, {2, "y"}}},
      {"/./a", {{0, ""}, {1, "a"}}},
      {".", {{0, "."}}},
      {"", {}},
      {"/a/\xFF\xFEz", {{0, ""}, {1, "a"}, {2, "\xEF\xBF\xBD\xEF\xBF\xBDz"}}},
  };
  // For "//x/./y/." the front segment takes index 0, and the empty and "." pieces are dropped
  // without taking one, so x is 1 and y is 2.
  for (const Case& c : cases) EXPECT_EQ(segments(c.path), c.want) << c.path;
}

TEST(PathSegmentHash, HashesBytesThenFF) {
  Fnv1a64 h;
  h.write_raw("ab\xFF", 3);
  EXPECT_EQ(PathSegmentHash{}("ab"), h.finish());
}

TEST(PathSegTree, BuildsOneBranchPerFolder) {
  using Tree = PathSegTree<int>;
  Tree tree = Tree::build({
      {"/Users/me/Docs", 1},
      {"/Users/me/Docs/", 2},  // the same path: the first record wins
      {"/Users/me/Pics", 3},
      {"Users/me/Docs", 4},  // relative: a different node
      {"/Users/\xFF", 5},
  });
  const auto& root = tree.root();
  EXPECT_FALSE(root.value);
  // One child is "" for the absolute paths, the other "Users" for the relative one.
  ASSERT_EQ(root.children.size(), 2u);
  const auto* absolute = root.child("");
  ASSERT_NE(absolute, nullptr);
  const auto* me = tree.find("/Users/me");
  ASSERT_NE(me, nullptr);
  // This node exists only as a step towards Docs and Pics, so it has no value.
  EXPECT_FALSE(me->value);
  EXPECT_EQ(me->children.size(), 2u);
  EXPECT_EQ(tree.find("/Users/me/Docs")->value, 1);
  EXPECT_EQ(tree.find("/Users/me/Pics")->value, 3);
  EXPECT_EQ(tree.find("Users/me/Docs")->value, 4);
  // The 0xFF byte became U+FFFD while building, so this spelling reaches the same key.
  ASSERT_NE(tree.find("/Users/\xEF\xBF\xBD"), nullptr);
  EXPECT_EQ(tree.find("/Users/\xEF\xBF\xBD")->value, 5);
  EXPECT_EQ(tree.find("/Users/other"), nullptr);
}

}  // namespace
}  // namespace klib
