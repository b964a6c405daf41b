/*
 * Runs leave_editor_task against stub actions that only note their call, and compares which of
 * them ran with a table of expected outcomes.
 */
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_leave.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace knockrow::gui {
namespace {

TEST(LeaveEditor, AsksOnlyWithChangesAndStaysUnlessTheChangesAreSavedOrDiscarded) {
  struct Case {
    std::string what;
    bool modified;
    kgui::SaveChoice answer;
    bool save_stores;
    // Which of the three actions must have run by the end of the task.
    bool asked, saved, home;
  };
  // The unmodified row answers Cancel on purpose: if the prompt were shown after all, the task
  // would stay and `home` would be false.
  const std::vector<Case> cases{
      {"no changes: home without a prompt", false, kgui::SaveChoice::Cancel, true, false, false, true},
      {"Cancel stays", true, kgui::SaveChoice::Cancel, true, true, false, false},
      {"Discard goes home and writes nothing", true, kgui::SaveChoice::Discard, true, true, false, true},
      {"Save, stored: home", true, kgui::SaveChoice::Save, true, true, true, true},
      {"Save, failed: stays", true, kgui::SaveChoice::Save, false, true, true, false},
  };
  for (const Case& c : cases) {
    auto shared = std::make_shared<EditorShared>(open_editor_scene(std::nullopt), kgui::UiNode::create());
    shared->state.lock()->modified = c.modified;
    bool asked = false, saved = false, home = false;
    LeaveActions actions{[&, answer = c.answer] {
                           asked = true;
                           // The answer goes in as a parameter, which the coroutine copies into
                           // its frame; a capture would live in the temporary lambda and be gone
                           // if the coroutine resumed later.
                           return klib::AppRuntime::spawn(
                               [](kgui::SaveChoice a) -> klib::Future<kgui::SaveChoice> { co_return a; }(answer));
                         },
                         [&, stores = c.save_stores]() -> klib::Future<bool> {
                           saved = true;
                           co_return stores;
                         },
                         [&] { home = true; }};
    // Blocks until the task has ended, so the flags captured by reference are final when checked
    // and still in scope while written.
    klib::AppRuntime::block_on(leave_editor_task(shared, std::move(actions)));
    EXPECT_EQ(asked, c.asked) << c.what;
    EXPECT_EQ(saved, c.saved) << c.what;
    EXPECT_EQ(home, c.home) << c.what;
  }
}

}  // namespace
}  // namespace knockrow::gui
