#include "kgui/ui/ui_view/view_path.h"

#include <gtest/gtest.h>

#include <memory>

#include "kgui/testing/test_tree.h"

namespace kgui {
namespace {

using testing::TestTree;
using testing::TestWidget;

// The path holds the widgets themselves, not the boxes their parents keep them in, and ends at the target.
TEST(ViewPath, LeadsThroughTheWidgetsToTheTarget) {
  TestTree tree;
  TestWidget& a = tree.root().add("a");
  TestWidget& b = tree.root().add("b");
  TestWidget& leaf = b.add("leaf");
  tree.status_pass();
  std::vector<uint32_t> indexes;
  std::vector<UiWidget*> path = path_to(*tree.view->lock.lock()->root, leaf.node, tree.view->root_id, indexes);
  ASSERT_EQ(path.size(), 3u);
  EXPECT_EQ(path[0], &tree.root());
  EXPECT_EQ(path[1], &b);
  EXPECT_EQ(path[2], &leaf);
  path = path_to(*tree.view->lock.lock()->root, a.node, tree.view->root_id, indexes);
  EXPECT_EQ(path, (std::vector<UiWidget*>{&tree.root(), &a}));
}

// A widget taken out of its box keeps its node's place until the next status pass: the path ends there, empty,
// instead of stepping into the empty box.
TEST(ViewPath, AStalePlaceEndsThePath) {
  TestTree tree;
  tree.root().add("a");
  TestWidget& b = tree.root().add("b");
  tree.status_pass();
  std::unique_ptr<UiWidget> taken = tree.root().kids.items[1].take();
  std::vector<uint32_t> indexes;
  EXPECT_TRUE(path_to(*tree.view->lock.lock()->root, b.node, tree.view->root_id, indexes).empty());
  // Past the end of the list: the same.
  tree.root().kids.items.pop_back();
  EXPECT_TRUE(path_to(*tree.view->lock.lock()->root, b.node, tree.view->root_id, indexes).empty());
}

}  // namespace
}  // namespace kgui
