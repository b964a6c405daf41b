#include "kgui/ui/ui_node/error_report.h"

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
  Toast::show(toast_item_from_text(UiStr(std::move(*text))), node);
}

}  // namespace

klib::Task<void> report_error(const UiNode& node, std::string what, std::string reason) {
  // Posted from the caller's thread, so that reports keep the order in which they were made.
  auto cell = resolve_text_on_window(node, LcText{kErrorText, {std::move(what), std::move(reason)}});
  return klib::AppRuntime::spawn(show_error_report(node, std::move(cell)));
}

}  // namespace kgui
