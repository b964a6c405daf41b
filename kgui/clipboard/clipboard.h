#pragma once

// Copying text to the system clipboard, with feedback for the user.
//
//   kgui::Clipboard::connect({std::string(selection), field.node});   // any thread
//
// A copy runs on the main thread (SDL's clipboard belongs to it; from another thread it is posted there with
// AppEvent 1) under the holder's write lock. Success shows "Content copied" (toolkit text 37) for 3,000 ms on
// the requesting widget's window; failure is reported to the user through `report_error`:
//   - no clipboard: "Cannot connect to clipboard", "Clipboard has not been inited";
//   - a refused write: "Operation failed", "Unknown error while interacting with the clipboard: " + SDL's error.
// The toast and the report are posted after the lock is released. Nothing is retried.

#include <expected>
#include <string>

#include "kgui/ui/ui_node/ui_node.h"

namespace kgui {

// The text to copy and the node of the widget that asked (its window gets the feedback).
struct ClipboardRequest {
  std::string text;
  UiNode node;
};

struct Clipboard {
  // Copies when the clipboard can be used, else reports that it cannot; see the file comment.
  static void connect(ClipboardRequest request);
  // The write itself, on the main thread, with the success toast; the error's text on failure.
  static std::expected<void, std::string> set_text(const ClipboardRequest& request);
};

}  // namespace kgui
