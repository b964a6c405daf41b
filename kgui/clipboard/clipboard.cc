/*
 * Puts a request's text on SDL's clipboard. connect turns the request away when the clipboard is
 * unusable and otherwise hands it to the main thread, where set_text does the write and a failure
 * comes back as text to report.
 */
#include "kgui/clipboard/clipboard.h"

#include <SDL.h>

#include <mutex>
#include <utility>

#include "kgui/app_event/post_app_event.h"
#include "kgui/app_event/run_on_main.h"
#include "kgui/app_utils/error_report.h"
#include "kgui/app_utils/toast.h"
#include "kgui/clipboard/clipboard_holder.h"
#include "klib/macros/fatal.h"

namespace kgui {
namespace {

constexpr uint32_t kCopiedText = 37;

void copy_on_main_thread(const ClipboardRequest& request) {
  if (auto done = Clipboard::set_text(request); !done) report_error(request.node, "Operation failed", done.error());
}

}  // namespace

void Clipboard::connect(ClipboardRequest request) {
  if (!clipboard_installed()) {
    report_error(request.node, "Cannot connect to clipboard", "Clipboard has not been inited");
    return;
  }
  // The lambda owns the request, since a posted copy runs after this call may have returned.
  run_or_post_on_main([request = std::move(request)] { copy_on_main_thread(request); });
}

std::expected<void, std::string> Clipboard::set_text(const ClipboardRequest& request) {
  {
    std::lock_guard lock(clipboard_holder().write_mu);
    // Checked again because a posted copy runs later than connect's check, and set_text can be
    // called without connect.
    if (!clipboard_installed()) klib::fatal("the clipboard is not connected");
    if (SDL_SetClipboardText(request.text.c_str()) != 0) {
      return std::unexpected(std::string("Unknown error while interacting with the clipboard: ") + SDL_GetError());
    }
  }
  show_toast_text(request.node, LcText{kCopiedText, {}});
  return {};
}

}  // namespace kgui
