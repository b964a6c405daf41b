#pragma once

// Work that needs SDL's video subsystem and the X11 clipboard, run in a forked child (a death-test child) so
// that the test binary's own process never starts SDL's video: the child starts an X display of its own (the
// clipboard is the display's, shared by every client on it), takes the system clipboard, becomes the main
// thread, runs the checks and exits 0 only when every one held (failures are printed by name; exit status 3
// when the display did not start).
//
//   TEST(Clipboard, UnderX) {
//     if (!std::getenv("DISPLAY")) return klib::testing::skip_unavailable("no X display");
//     kgui::testing::expect_under_x([](kgui::testing::ChildChecks& check) {
//       check(SDL_HasClipboardText() == SDL_FALSE, "the clipboard starts empty");
//     });
//   }

#include <functional>

namespace kgui::testing {

class ChildChecks {
 public:
  void operator()(bool ok, const char* what);
  int failures() const { return failures_; }

 private:
  int failures_ = 0;
};

void expect_under_x(const std::function<void(ChildChecks&)>& body);

}  // namespace kgui::testing
