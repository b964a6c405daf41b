/*
 * Turns a failure into a log line and a toast in two stages. `report_error` first posts the text's
 * resolution to the node's window, then spawns a coroutine that waits on the shared cell. An empty
 * result ends that coroutine before it logs or shows, so the two outputs appear together or not at
 * all.
 */
#include "kgui/app_utils/error_report.h"

#include <optional>
#include <utility>

#include "kgui/app_utils/toast.h"
#include "klib/macros/logger.h"

namespace kgui {
namespace {

constexpr uint32_t kErrorText = 20;

klib::Future<void> show_error_report(UiNode node, std::shared_ptr<ErrorReportCell> cell) {
  TextResultWait wait(std::move(cell));
  std::optional<std::string> text = co_await wait;
  if (!text) co_return;
  KLOG_ERROR("kgui::ui::ui_node", "{}", *text);
  Toast::show(Toast::build(toast_item_from_text(UiStr(std::move(*text)))), node);
}

}  // namespace

std::string error_reason_text(const UiContextMeta& meta, const UiStr& what, std::string_view reason) {
  std::string what_text(what.resolve(meta).text());
  // Resolved first, because the outer text takes its arguments as plain strings.
  const UiStr text(LcText{kErrorText, {std::move(what_text), std::string(reason)}});
  return std::string(text.resolve(meta).text());
}

klib::Task<void> report_error(const UiNode& node, UiStr what, std::string reason) {
  // Posted from the caller's thread, so that reports keep the order in which they were made.
  auto cell = text_on_window(node, [what = std::move(what), reason = std::move(reason)](const UiContextMeta& meta) {
    return error_reason_text(meta, what, reason);
  });
  return klib::AppRuntime::spawn(show_error_report(node, std::move(cell)));
}

}  // namespace kgui
