#pragma once

// Toasts: a short message shown above a window's content and taken away after a fixed time, from any thread.
//
//   kgui::show_toast_text(node, kgui::LcText{37, {}});                  // "Content copied" for 3,000 ms
//   kgui::Toast::show(kgui::ToastItem{std::move(content), 5'000}, node);   // a toast widget built by the caller
//   kgui::Toast::show(kgui::Toast::with_bg(std::move(item), ThemeColor::error()), node);   // in the toast's box
//
// `Toast::show` hands the widget to the main thread with AppEvent 16 (PushTopItem, waiting state 4), which puts
// it in the top layer of the window whose root is the node's root, and schedules on the UI timer a call at
// `ui_clock_now()` + duration that posts AppEvent 17 (RemoveTopItem) for the toast's node. The time counts from
// `show`, not from the first frame that draws the toast. A toast for a window that closed meanwhile is dropped
// by the handler, and its removal then finds nothing.
//
// Text toasts show a text widget in the toast's box (`Toast::build`: white, bold, 12.0 on green); tests may
// install a builder of their own for the text's widget (`set_toast_text_builder`).
//
// Lifetime: the returned handles are for callers that want to follow the toast; dropping them at once is the
// usual use. The scheduled removal keeps the toast's node and state until it has run.

#include <cstdint>
#include <functional>
#include <memory>

#include "kgui/app_event/app_event.h"
#include "kgui/ui/theme/theme_color.h"
#include "kgui/ui/ui_node/ui_node.h"
#include "kgui/ui/ui_str.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"

namespace kgui {

// A toast's widget and how long it stays.
struct ToastItem {
  UiWidgetBox content;
  uint64_t duration_ms = 5'000;
};

// What `Toast::show` hands back: the toast's node and its top-layer completion (4 while waiting, 1 once in the
// top layer, 0 when its window was gone).
struct ShownToast {
  UiNode node;
  std::shared_ptr<LayerCompletion> state;
};

struct Toast {
  static constexpr uint64_t kDefaultDurationMs = 5'000;
  // Shows `item.content` on the window of `on` for `item.duration_ms`; see the file comment.
  static ShownToast show(ToastItem item, const UiNode& on);
  // The toast with its content in the toast's box: padding 4 / 5, radius 3, a shadow blurred by 3 in the
  // theme's shadow colour, background `bg`, and text in white, 12.0, bold. The duration stays.
  static ToastItem with_bg(ToastItem toast, ThemeColor bg);
  // A text toast's request: a text widget for `text`, for 5,000 ms.
  static ToastItem request_from_text(UiStr text);
  // The toast's widget: the request's content in the toast's box on (46, 125, 50). The duration stays.
  static ToastItem build(ToastItem request);
};

// Builds the widget that shows a toast's text.
using ToastTextBuilder = std::function<UiWidgetBox(UiStr)>;
// Installs the builder of text toasts' content (process-wide); nullptr restores the text widget.
void set_toast_text_builder(ToastTextBuilder builder);

// A toast item for `text` (the installed builder's content, else `Toast::request_from_text`), for 5,000 ms.
ToastItem toast_item_from_text(UiStr text);
// Shows `text` in the toast's box for 3,000 ms on the window of `on`, dropping the handles.
void show_toast_text(const UiNode& on, UiStr text);

}  // namespace kgui
