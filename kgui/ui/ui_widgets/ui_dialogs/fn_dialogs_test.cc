/*
 * Drives the awaitable dialogs to each kind of ending and checks the answer that comes back. A
 * stage supplies the window: a test starts a dialog task, waits until the stage has the dialog,
 * acts through a button or an input event, then has the stage finish the task. The last test works
 * without a window and lets several threads race close_with against the close watcher.
 */
#include "kgui/ui/ui_widgets/ui_dialogs/fn_dialogs.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "kgui/testing/dialog_window.h"
#include "kgui/testing/test_tree.h"
#include "kgui/testing/widget_probes.h"
#include "kgui/timer/ui_timer.h"
#include "kgui/ui/keyboard_event.h"
#include "kgui/ui/ui_context/context_values.h"
#include "kgui/ui/ui_view/view_root.h"
#include "kgui/ui/ui_widget/empty_box.h"
#include "kgui/ui/ui_widgets/ui_buttons/button.h"
#include "klib/testing/eventually.h"

namespace kgui::fn_dialogs_test {
namespace {

using kgui::testing::TestTree;
using kgui::testing::TreeRoot;
using Button = ButtonRaw<ButtonOnClick>;

using FnStage = kgui::testing::DialogWindow;
using kgui::testing::escape_event;

TEST(FnDialogs, SaveQuestionAnswers) {
  struct Case {
    const char* name;
    std::function<void(FnStage&)> act;
    SaveChoice expected;
  };
  // The button row runs Cancel, Discard, Save from index 0, the reverse of the enum's values:
  // index 2 answers Save, which is 0.
  const Case cases[] = {
      {"Save", [](FnStage& s) { s.click(*s.buttons().at(2)); }, SaveChoice::Save},
      {"Discard, though the watcher runs after", [](FnStage& s) { s.click(*s.buttons().at(1)); }, SaveChoice::Discard},
      {"Cancel", [](FnStage& s) { s.click(*s.buttons().at(0)); }, SaveChoice::Cancel},
      {"Escape is a dismissal", [](FnStage& s) { s.send(escape_event()); }, SaveChoice::Cancel},
      {"two clicks keep the first",
       [](FnStage& s) {
         // The buttons are fetched before the first click, because that click closes the dialog.
         // Calling the handlers directly lets a second answer arrive after the close; Discard is
         // already set by then, so Save is dropped.
         auto b = s.buttons();
         b.at(1)->props.on_click();
         b.at(2)->props.on_click();
       },
       SaveChoice::Discard},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FnStage s;
    auto task = ask_save_changes(s.tree.root().node, EmptyBox::new_widget_ref(), EmptyBox::new_widget_ref());
    s.wait_dialog();
    ASSERT_EQ(s.buttons().size(), 3u);
    c.act(s);
    EXPECT_EQ(s.finish(std::move(task)), c.expected);
  }
}

TEST(FnDialogs, AMaskTapDoesNothingByDefault) {
  FnStage s;
  auto task = ask_save_changes(s.tree.root().node, EmptyBox::new_widget_ref(), EmptyBox::new_widget_ref());
  s.wait_dialog();
  s.send(kgui::testing::tap_event(2, 2));
  s.tree.deliver();
  // The dialog is still open and the task unanswered here, so the Cancel click below is what
  // completes it.
  EXPECT_FALSE(s.dialog()->st.dlg_ref->on_closed.is_set());
  s.buttons().at(0)->props.on_click();
  EXPECT_EQ(s.finish(std::move(task)), SaveChoice::Cancel);
}

TEST(FnDialogs, CloseDialogAnswersFalseOnlyWhenNeverShown) {
  {
    FnStage s;
    auto task = show_close_dialog(s.tree.root().node, EmptyBox::new_widget_ref(), EmptyBox::new_widget_ref(), {});
    s.wait_dialog();
    s.send(escape_event());  // no on_close: Escape does nothing
    s.tree.deliver();
    EXPECT_TRUE(s.dialog());
    s.click(*s.buttons().at(0));
    EXPECT_TRUE(s.finish(std::move(task)));
  }
  {
    // Here Escape closes the dialog, and the answer is still true: it says that the dialog was
    // shown and has closed, not which way.
    FnStage s;
    auto task = show_close_dialog_simple(s.tree.root().node, ThemeColor::fg_with_alpha(10), EmptyBox::new_widget_ref(),
                                         EmptyBox::new_widget_ref());
    s.wait_dialog();
    s.send(escape_event());
    EXPECT_TRUE(s.finish(std::move(task)));
  }
  {
    FnStage s(TreeRoot::Widget);  // no top layer to take it
    // There is no wait_dialog call in this block, since no dialog will appear. Feedback reports
    // that nothing attached, and both tasks end on that without waiting for an answer.
    auto close = show_close_dialog(s.tree.root().node, EmptyBox::new_widget_ref(), EmptyBox::new_widget_ref(), {});
    EXPECT_FALSE(s.finish(std::move(close)));
    auto save = ask_save_changes(s.tree.root().node, EmptyBox::new_widget_ref(), EmptyBox::new_widget_ref());
    EXPECT_EQ(s.finish(std::move(save)), SaveChoice::Cancel);
  }
}

}  // namespace
}  // namespace kgui::fn_dialogs_test

namespace kgui::fn_dialogs_test {
namespace {

// Buttons on several threads and the close watcher on the runtime answer at once: a button closes and answers
// under the state's lock, so the watcher, woken by that close, never overwrites it; on_closed is set once.
TEST(FnDialogs, RacingAnswersKeepTheFirst) {
  kgui::testing::FakeAppEventSink sink;
  for (int round = 0; round < 50; ++round) {
    auto [ref, spec] = DialogSpec::new_spec();
    // The handle is copied into the state, not moved, so the test can still read its notifiers
    // after the race.
    auto state = std::make_shared<klib::TinyLock<FnDialogState<int>>>(FnDialogState<int>{ref, {}});
    // The clickers answer 0 to 3, so -1 can come from the watcher alone.
    klib::Task<void> watcher = klib::AppRuntime::spawn(fn_dialog_close_watch<int>(state, -1));
    std::vector<std::thread> clickers;
    for (int t = 0; t < 4; ++t) {
      clickers.emplace_back([state, t] { state->lock()->close_with(t); });
    }
    for (std::thread& t : clickers) t.join();
    // The watcher must have made its own attempt to answer before the result is read; otherwise an
    // overwrite could come too late to be noticed.
    klib::AppRuntime::block_on(std::move(watcher));
    klib::DataNotifier<int> result = state->lock()->result;
    auto wait = result.wait();
    // One poll is enough, as the clickers have been joined: a result still pending is a failure,
    // not something to wait for.
    auto first = wait.poll(klib::Waker{});
    ASSERT_TRUE(first.is_ready());
    EXPECT_NE(first.value().get(), -1) << "a button answered before the dialog closed";
    EXPECT_TRUE(ref.on_closed.is_set());
    // The dialog was never shown, yet feedback must be set: fn_dialog_show_and_wait waits for it
    // first and would hang on a dialog closed early.
    EXPECT_TRUE(ref.feedback.is_set());
  }
  EXPECT_LE(sink.count(app_event_tag<ev::RunOnWidget>), 50u * 4u);
}

}  // namespace
}  // namespace kgui::fn_dialogs_test
