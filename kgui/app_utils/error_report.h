#pragma once

// Error reports from any thread: the user sees "Error: <what>, reason: <reason>" (toolkit text 20, in the
// window's language) as a toast on the window that holds a node, and the text is logged at ERROR level.
//
//   kgui::report_error(node, "Operation failed", err.message());   // the returned task may be dropped at once
//   std::string text = kgui::error_reason_text(ctx.meta, LcText{41, {}}, "disk full");   // main thread
//
// The text is resolved on the main thread in the window's context (AppEvent 2); a task on the async runtime
// waits for it, then logs and shows the toast. Best effort: when the node is no longer in a window by then,
// nothing is shown and nothing is logged.

#include <string>
#include <string_view>

#include "kgui/ui/ui_node/ui_node.h"
#include "kgui/ui/ui_node/window_post.h"
#include "klib/task/task.h"

namespace kgui {

// The report's completion cell: pending, then no text (no window) or the translated text.
using ErrorReportCell = TextResultCell;

// Reports `what` failed because of `reason`; the task ends once the toast is posted (or nothing was shown).
// A localised `what` is shown in the window's language.
klib::Task<void> report_error(const UiNode& node, UiStr what, std::string reason);

// "Error: <what>, reason: <reason>" in the language of `meta`'s window, `what` resolved there too.
std::string error_reason_text(const UiContextMeta& meta, const UiStr& what, std::string_view reason);

}  // namespace kgui
