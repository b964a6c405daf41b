/*
 * Checks on test widget trees that posted page changes run in order once delivered, that a page is
 * dropped when its root is gone, that opening a stored scene touches its row, and that the Setting
 * button opens a dialog over the given settings. `marked_page` pairs a page with a weak pointer
 * that tells whether the page is still held, and `RootInTree` mounts a root on the node the posts
 * aim at. The tests with a store pass their own spawn hook, so background jobs do not run
 * unnoticed.
 */
#include "games/knockrow/gui/navigation.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "games/knockrow/gui/widgets/scene_layout_editor/scene_layout_editor.h"
#include "games/knockrow/testing/joined_refreshes.h"
#include "games/knockrow/testing/scene_rows.h"
#include "games/knockrow/testing/widget_labels.h"
#include "kdb/db_storage/db_file.h"
#include "kgui/testing/dialog_window.h"
#include "kgui/testing/test_tree.h"
#include "kgui/testing/test_widget.h"
#include "kgui/ui/ui_widgets/select.h"
#include "kgui/ui/ui_widgets/ui_texts/text.h"
#include "klib/task/task.h"

namespace knockrow::gui {
namespace navigation_test {

// A page that says which it is and reports when it is dropped.
Page marked_page(const std::string& name, std::weak_ptr<const void>& alive) {
  // This reference ends on return, leaving the page's `keep` as the sole owner, so `alive` expires
  // exactly when the page lets go of it.
  auto keep = std::make_shared<const int>(0);
  alive = keep;
  return Page{kgui::UiWidgetBox::make<kgui::testing::TestWidget>(name), keep};
}

std::string shown_page(HomeRoot& root) {
  if (!root.wg.child) return "";
  auto* page = root.wg.child.held().as_any().downcast<kgui::testing::TestWidget>();
  // For another kind of page the debug text is returned, so a failed comparison prints what was
  // shown instead.
  return page ? page->name : root.wg.child.debug();
}

// The window's root under a test tree, showing page "first".
struct RootInTree {
  // A test that navigates through a Navigation passes its `home` node here, or the posted pages
  // would find no root.
  explicit RootInTree(kgui::UiNode root_node = kgui::UiNode::create()) : node(std::move(root_node)) {
    auto made = std::make_unique<HomeRoot>(node);
    made->replace_page(marked_page("first", first));
    // The tree owns the root from the next line on; this pointer dangles once the tree's items are
    // cleared.
    root = made.get();
    tree.root().kids.items.push_back(kgui::UiWidgetBox(std::move(made)));
    tree.status_pass();
  }
  kgui::UiNode node;
  kgui::testing::TestTree tree;
  HomeRoot* root = nullptr;
  std::weak_ptr<const void> first;
};

TEST(ShowView, PagesChangeOnTheMainThreadInTheOrderTheyWereAskedFor) {
  RootInTree t;
  std::weak_ptr<const void> a, b;
  // Both changes are posted before any delivery, so one `deliver` has to run them in order: "a"
  // replaces "first", then "b" replaces "a".
  auto shown_a = show_view(t.node, marked_page("a", a));
  auto shown_b = show_view(t.node, marked_page("b", b));
  EXPECT_EQ(shown_page(*t.root), "first");  // nothing changes before the main thread handles them
  t.tree.deliver();
  EXPECT_EQ(shown_page(*t.root), "b");
  EXPECT_EQ(shown_a->state(), kgui::WidgetCallCell::kRan);
  EXPECT_EQ(shown_b->state(), kgui::WidgetCallCell::kRan);
  EXPECT_TRUE(t.first.expired());
  // Page "a" was installed and dropped within the same delivery, which is why its call still
  // counts as run.
  EXPECT_TRUE(a.expired());
  EXPECT_FALSE(b.expired());
}

TEST(ShowView, APageShownAfterTheWindowClosedIsDropped) {
  RootInTree t;
  // Destroys the root, so `t.root` must not be used below; the test looks at the call's state and
  // the weak pointer instead.
  t.tree.root().kids.items.clear();  // the window's content is gone
  std::weak_ptr<const void> late;
  auto shown = show_view(t.node, marked_page("late", late));
  t.tree.deliver();
  EXPECT_EQ(shown->state(), kgui::WidgetCallCell::kGone);
  // `shown` is still held here, so this also proves that the answer cell does not keep the page
  // alive.
  EXPECT_TRUE(late.expired());
}

class OpenEditorTest : public testing::SceneStoreTest {};

TEST_F(OpenEditorTest, AnExistingSceneIsTouchedACopyOrANewSceneIsNot) {
  SceneLayout scene = SceneLayout::create();
  scene.name = "stored";
  // Last opened a minute ago: opening it now must move the time on, even within the millisecond it was made.
  scene.accessed_at -= 60'000;
  const std::vector<uint64_t> rows = testing::push_scenes(*data, {scene});
  ASSERT_EQ(rows.size(), 1u);
  std::vector<klib::Future<void>> jobs;
  NavigationOptions options;
  // Opens the same database that `data` uses, so the test can read back what the touch job wrote.
  options.store.open = [db = db] { return AppData::open_in(db); };
  // Collects the jobs without running them, which lets the test count them and choose when the
  // touch happens.
  options.store.spawn = [&](klib::Future<void> job) { jobs.push_back(std::move(job)); };
  auto nav = std::make_shared<const Navigation>(std::move(options));
  RootInTree t(nav->home);
  HomeRoot* root = t.root;

  open_scene_editor(nav, EditorSource{std::nullopt, scene});  // a copy
  open_scene_editor(nav, std::nullopt);                       // a new scene
  // Checked before delivery because a touch is spawned by the call itself, not by the page change.
  EXPECT_TRUE(jobs.empty());
  t.tree.deliver();
  EXPECT_NE(root->wg.child.held().as_any().downcast<SceneLayoutEditor>(), nullptr);

  open_scene_editor(nav, EditorSource{rows[0], scene});
  ASSERT_EQ(jobs.size(), 1u);
  // The touch takes effect only now, when the collected job is run to its end.
  klib::AppRuntime::block_on(std::move(jobs[0]));
  auto stored = klib::AppRuntime::block_on(data->all_scenes());
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->scenes.size(), 1u);
  EXPECT_GT(stored->scenes[0].scene.accessed_at, scene.accessed_at);
}

class HomeSettingTest : public testing::SceneStoreTest {
 protected:
  ThumbnailCacheCell cache{[this]() -> GameResult<std::filesystem::path> { return dir.file("cache.db"); },
                           kdb::posix_file_system()};
  AppSettingsCell settings{dir.file("settings.json")};
  // Declared last and so destroyed first, while `cache` and `settings` still exist.
  testing::JoinedRefreshes refreshes;  // the home list's, which open `cache`
};

// The home page's Setting button, clicked with the mouse, shows the App Settings dialog over the navigation's
// settings; its Close button, clicked, closes it.
TEST_F(HomeSettingTest, ClickingSettingShowsTheAppSettingsDialog) {
  // The dialog's select must show this value at the end, which ties the dialog to this settings
  // cell.
  settings.set_pinyin_search(PinyinSearchMode::Disabled);
  NavigationOptions options;
  options.store.open = [db = db] { return AppData::open_in(db); };
  options.store.cache = &cache;
  options.store.spawn = refreshes.hook();
  options.store.settings = &settings;
  auto nav = std::make_shared<const Navigation>(std::move(options));
  kgui::testing::DialogWindow window;
  window.tree.root().kids.items.push_back(kgui::UiWidgetBox::make<kgui::testing::FixedPlace>(
      kgui::testing::FixedPlaceProps{kgui::Rect{0, 0, 800, 600}, kgui::UiWidgetBox(root_view(nav))}));
  window.tree.root().node.mark_dirty(true);
  for (int i = 0; i < 2; ++i) {  // attaches, then lays out what the mount queued
    window.tree.status_pass();
    window.tree.frame();
  }

  kgui::ButtonRaw<kgui::ButtonOnClickFull>* setting = nullptr;
  for (auto* b : kgui::testing::widgets_of_type<kgui::ButtonRaw<kgui::ButtonOnClickFull>>(window.tree.root())) {
    // The button's whole list of label keys must match, so a button with this key and others does
    // not count.
    if (testing::label_keys(*b) == std::vector<uint32_t>{14}) setting = b;
  }
  ASSERT_NE(setting, nullptr);
  EXPECT_EQ(window.dialog(), nullptr);
  window.click(*setting);

  // The click spawns the dialog's opening as a task, so the dialog may not exist yet when `click`
  // returns.
  kgui::Dialog& dialog = window.wait_dialog();
  const std::vector<uint32_t> labels = testing::label_keys(dialog);
  EXPECT_NE(std::ranges::find(labels, 268u), labels.end());  // "App Settings"
  auto pinyin = kgui::testing::widgets_of_type<kgui::Select<PinyinSearchMode, PinyinSearchMode, kgui::TextRaw>>(dialog);
  ASSERT_EQ(pinyin.size(), 1u);
  EXPECT_EQ(pinyin[0]->items().at(pinyin[0]->st.selected.value_or(0)), PinyinSearchMode::Disabled);

  for (auto* b : window.buttons()) {
    if (testing::label_keys(*b) == std::vector<uint32_t>{56}) window.click(*b);  // "Close"
  }
  // Closing may take several rounds, so each try delivers pending messages before it looks again.
  EXPECT_TRUE(klib::testing::eventually([&] {
    window.tree.deliver();
    return window.dialog() == nullptr;
  }));
}

}  // namespace navigation_test
}  // namespace knockrow::gui
