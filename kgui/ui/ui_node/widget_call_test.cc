/*
 * Exercises work posted from outside the main thread's event handling and the answers it leaves
 * behind, for widget calls, confirm dialogs and window texts. Posted events wait in the test tree
 * until `deliver()` runs them, so each test can look at a cell both before and after its closure.
 * Closing the sink instead makes a later post drop its closure, which must still complete the
 * cell. The dialog tests record what listeners hear in one list, so both the order and the number
 * of notifications are checked.
 */
#include "kgui/ui/ui_node/widget_call.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kgui/testing/test_tree.h"
#include "kgui/ui/ui_node/choice_cell.h"
#include "kgui/ui/ui_node/window_post.h"
#include "klib/testing/manual_waker.h"

namespace kgui {
namespace {

using testing::TestTree;
using testing::TestWidget;

struct WidgetCalls : ::testing::Test {
  TestTree tree;
  TestWidget& a = tree.root().add("a");
  TestWidget& b = tree.root().add("b");

  void SetUp() override {
    tree.status_pass();
    tree.sink.take();
  }
  std::shared_ptr<WidgetCallCell> rename(const UiNode& node, std::string to) {
    return post_widget_call<TestWidget>(node, [to](TestWidget& w, const WidgetCallArgs&) { w.name = to; });
  }
};

TEST_F(WidgetCalls, RunsOnItsWidgetAndWakesTheWaiterOnce) {
  auto cell = rename(a.node, "renamed");
  klib::testing::ManualWaker waker;
  WidgetCallWait wait(cell);
  // This poll comes before delivery because it stores the waker; without it the completion would
  // have nobody to wake and the count below would stay 0.
  EXPECT_TRUE(wait.poll(waker.waker()).is_pending());
  tree.deliver();
  EXPECT_EQ(a.name, "renamed");
  EXPECT_EQ(waker.wakes(), 1u);
  auto answer = wait.poll(waker.waker());
  ASSERT_TRUE(answer.is_ready());
  EXPECT_EQ(answer.value(), WidgetCallCell::kRan);
}

TEST_F(WidgetCalls, WidgetGoneOrEventDroppedCompletesWithZeroAndRunsNothing) {
  // Detached before the event ran.
  UiNode detached = b.node;
  auto gone = rename(detached, "never");
  // Index 1 is `b`, the second child the fixture added. The call is already posted here, so what
  // counts is the node's place when the event runs, not when it was posted.
  tree.root().remove(1);
  // A node that never was in a window.
  auto stranger = rename(UiNode::create(), "never");
  tree.deliver();
  EXPECT_EQ(gone->state(), WidgetCallCell::kGone);
  EXPECT_EQ(stranger->state(), WidgetCallCell::kGone);

  // The loop ended: the closure is dropped unrun, and the waiter still learns of it.
  tree.sink.close();
  // No delivery is needed: the closure is destroyed during the post, and its share completes the
  // cell before `rename` returns.
  auto dropped = rename(a.node, "never");
  EXPECT_EQ(dropped->state(), WidgetCallCell::kGone);
  EXPECT_EQ(a.name, "a");
}

TEST_F(WidgetCalls, WidgetOfAnotherTypeIsFatal) {
  struct Other {};
  // The statement runs in a child process, so the abort does not end the test run. The post itself
  // succeeds; the downcast fails only once `deliver()` runs the closure. The pattern is a regular
  // expression, hence the escaped parentheses.
  EXPECT_DEATH(
      {
        post_widget_call<Other>(a.node, [](Other&, const WidgetCallArgs&) {});
        tree.deliver();
      },
      "called `Option::unwrap\\(\\)` on a `None` value");
}

// Confirm dialogs.
struct ConfirmDialog : WidgetCalls {
  // Declared before `dialog`, whose closing closure appends to it, so that the list is constructed
  // first.
  std::vector<std::string> heard;
  std::shared_ptr<ConfirmDialogState> dialog =
      std::make_shared<ConfirmDialogState>(a.node, [this](UiWidget&) { heard.push_back("closing"); });

  void SetUp() override {
    // The test framework calls only the most derived `SetUp`, so the base fixture's preparation
    // has to be called by hand.
    WidgetCalls::SetUp();
    dialog->shown.listen([this](uint8_t v) { heard.push_back("shown " + std::to_string(v)); });
    dialog->result.listen([this](uint8_t v) { heard.push_back("result " + std::to_string(v)); });
  }
};

TEST_F(ConfirmDialog, ConfirmThenCancelResolvesOnceWithYesAndClosesOnce) {
  ChoiceCell::resolve(*dialog, true);
  ChoiceCell::resolve(*dialog, false);
  // The second answer posts no further event, so there is one closing to deliver.
  EXPECT_EQ(tree.sink.count(app_event_tag<ev::RunOnWidget>), 1u);
  tree.deliver();
  EXPECT_EQ(heard, (std::vector<std::string>{"shown 0", "result 1", "closing"}));
  EXPECT_EQ(dialog->result.state(), ChoiceCell::kYes);
}

TEST_F(ConfirmDialog, DismissTellsShownOnlyAndASecondDismissDoesNothing) {
  ChoiceCell::dismiss(*dialog);
  ChoiceCell::dismiss(*dialog);
  EXPECT_TRUE(dialog->closed.is_set());
  EXPECT_EQ(tree.sink.count(app_event_tag<ev::RunOnWidget>), 1u);
  tree.deliver();
  EXPECT_EQ(heard, (std::vector<std::string>{"shown 0", "closing"}));
  EXPECT_EQ(dialog->result.state(), ChoiceCell::kOpen);
}

TEST_F(ConfirmDialog, ListenersRunOutsideTheLocksAndMayResolveAgain) {
  // A listener that answers the same dialog would deadlock if listeners ran under its lock.
  dialog->shown.listen([this](uint8_t) { ChoiceCell::resolve(*dialog, false); });
  // The nested answer of false comes too late: yes is already recorded when the shown listeners
  // run, so the state stays yes and no "result 0" is heard.
  ChoiceCell::resolve(*dialog, true);
  EXPECT_EQ(dialog->result.state(), ChoiceCell::kYes);
  // A listener added after the answer hears it at once.
  dialog->result.listen([this](uint8_t v) { heard.push_back("late " + std::to_string(v)); });
  // "closing" is absent because this test never delivers the posted event; the other entries are
  // heard without delivery.
  EXPECT_EQ(heard, (std::vector<std::string>{"shown 0", "result 1", "late 1"}));
}

TEST_F(WidgetCalls, TextResolvesInTheNodesWindowLanguageOrGivesNone) {
  auto lookup = std::make_shared<TextLookup>();
  lookup->insert(37, {"Inhalt kopiert"});
  tree.ctx().meta.text_lookup = lookup;

  auto in_window = resolve_text_on_window(a.node, LcText{37, {}});
  EXPECT_EQ(tree.sink.count(app_event_tag<ev::RunOnContext>), 1u);
  auto no_window = resolve_text_on_window(UiNode::create(), LcText{37, {}});
  klib::testing::ManualWaker waker;
  TextResultWait wait(in_window);
  EXPECT_TRUE(wait.poll(waker.waker()).is_pending());
  tree.deliver();
  EXPECT_EQ(waker.wakes(), 1u);
  // The value is taken from a single ready poll and kept, because a ready poll moves the text out
  // of the cell.
  auto text = wait.poll(waker.waker());
  ASSERT_TRUE(text.is_ready());
  EXPECT_EQ(text.value(), std::optional<std::string>("Inhalt kopiert"));
  EXPECT_EQ(TextResultWait(no_window).poll(waker.waker()).value(), std::nullopt);

  // Dropped unrun: the waiter still gets its answer.
  tree.sink.close();
  auto dropped = resolve_text_on_window(a.node, LcText{37, {}});
  EXPECT_TRUE(dropped->done());
}

}  // namespace
}  // namespace kgui
