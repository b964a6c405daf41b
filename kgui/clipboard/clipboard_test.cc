/*
 * Checks copying with and without SDL's video subsystem. The first test needs no display and looks
 * only for the error report. The second runs its checks in a child process, reads SDL's clipboard
 * back after each copy, and counts the events that show and remove toasts while a manual clock
 * moves.
 */
#include "kgui/clipboard/clipboard.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "kgui/app/event_loop.h"
#include "kgui/app_event/post_app_event.h"
#include "kgui/testing/clipboard_without_video.h"
#include "kgui/testing/manual_ui_clock.h"
#include "kgui/testing/recorded_toasts.h"
#include "kgui/testing/test_tree.h"
#include "kgui/testing/x_child.h"
#include "klib/testing/skip_unavailable.h"

namespace kgui {
namespace {

using testing::TestTree;

// connect stops at its own check here, so set_text, which would end the program without a
// clipboard, is not reached.
TEST(Clipboard, WithoutVideoReportsThatTheClipboardIsNotInitedAndShowsNoCopiedToast) {
  testing::ClipboardWithoutVideo cb;
  Clipboard::connect({"text", cb.tree.root().node});
  cb.tree.deliver();  // resolves the report's text in the window
  EXPECT_TRUE(cb.saw_not_inited_reports(1));
}

// Copies on the main thread of a child process with SDL's video up.
void copy_under_x(testing::ChildChecks& check) {
  TestTree tree;
  testing::ManualUiClock clock(5'000'000);
  testing::RecordedToasts toasts;
  tree.status_pass();
  // Drops the events of the set-up, so that the counts below see the copies alone.
  tree.sink.take();

  // An empty text is copied too, and confirmed like any other.
  for (const std::string text : {"", "Grüße, 日本語 ✓ \xF0\x9F\x8E\xB2"}) {
    Clipboard::connect({text, tree.root().node});
    // On the main thread the copy is finished when connect returns, so it can be read back at
    // once.
    char* got = SDL_GetClipboardText();
    check(got && text == got, "the clipboard holds the text unchanged");
    SDL_free(got);
  }
  check(toasts.texts() == std::vector<std::string>{"#37", "#37"}, "one toast of text 37 per copy");
  check(tree.sink.count(app_event_tag<ev::PushTopItem>) == 2, "the toasts are posted to the window");
  tree.sink.take();

  // From another thread the copy is handed to the main thread.
  std::thread([&] { Clipboard::connect({"from a worker", tree.root().node}); }).join();
  // The worker has been joined, so its request is already posted but not yet run, and the
  // clipboard still holds the last text of the loop.
  char* before = SDL_GetClipboardText();
  check(before && std::string(before) != "from a worker", "nothing is copied off the main thread");
  SDL_free(before);
  tree.deliver();
  char* after = SDL_GetClipboardText();
  check(after && std::string(after) == "from a worker", "the main thread copies it");
  SDL_free(after);
  check(tree.sink.count(app_event_tag<ev::PushTopItem>) == 1, "and confirms it");
  // One microsecond before the toasts are due.
  clock.set(5'000'000 + 2'999'999);
  clock.timer_pass();
  check(tree.sink.count(app_event_tag<ev::RemoveTopItem>) == 0, "the toast stays for 3 s");
  clock.set(5'000'000 + 3'000'000);
  clock.timer_pass();
  // The clock stood at 5,000,000 during all three copies, so the two toasts of the loop and the
  // worker's one end together at 8,000,000.
  check(tree.sink.count(app_event_tag<ev::RemoveTopItem>) == 3, "the toasts go after 3,000,000 us");
}

TEST(Clipboard, CopiesEmptyAndNonAsciiTextAndShowsTheCopiedToastForThreeSeconds) {
  if (!std::getenv("DISPLAY")) return klib::testing::skip_unavailable("no X display");
  testing::expect_under_x(copy_under_x);
}

}  // namespace
}  // namespace kgui
