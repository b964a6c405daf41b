#pragma once

// The game's one main window: its icon, and the task that opens it with the window's saved geometry.
//
//   std::optional<AppIconBitmap> icon = app_icon_bitmap();   // 256 x 256, built once; none when it cannot be drawn
//   klib::AppRuntime::spawn(create_app_window_task(WindowRequest{app, kAppTitleText, std::move(root), icon}));
//
// Windows are made one at a time under a process-wide lock, and only while the application has none: a second
// request (a second launch notification, two racing tasks) creates nothing. A failure is logged and leaves the
// application running without a window.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kgui/app/app_shared.h"
#include "kgui/app/create_window_gpu.h"
#include "kgui/ui/ui_widget/ui_widget.h"
#include "klib/task/future.h"
#include "kshell/window/window.h"

namespace knockrow {

inline constexpr uint32_t kAppTitleText = 262;  // the product name
inline constexpr const char* kWindowLogTarget = "kgui::app_utils::tool_methods";

// RGBA pixels, four bytes a pixel, rows top to bottom.
struct AppIconBitmap {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The application icon (the toolkit's game controller at 256 px), built on first use and kept; none, with an
// error record, when it cannot be drawn.
const std::optional<AppIconBitmap>& app_icon_bitmap();
// An outline icon drawn at `size` px as white strokes on the icon's blue square; none, with an error record,
// when the document or the size is refused.
std::optional<AppIconBitmap> draw_app_icon(std::string_view svg, uint32_t size);

struct WindowRequest {
  std::shared_ptr<kgui::AppShared> app;
  uint32_t title_text = kAppTitleText;
  std::unique_ptr<kgui::UiWidget> root;
  std::optional<AppIconBitmap> icon;
  // Held until the task ends (of `app->window_openings`): Ctrl-C waits for the window before it closes them all.
  kgui::PendingWork::Ticket opening;
};

// Makes the native window with its GPU and registers it; on success gives it the saved UI preferences and the
// title. The window task's seam: tests hand in their own.
using WindowOpener = std::function<std::expected<std::shared_ptr<kgui::WindowState>, std::string>(
    const std::shared_ptr<kgui::AppShared>& app, kgui::NewWindowParams params)>;
WindowOpener native_window_opener();

// The attributes a stored geometry gives: maximized, or the stored content position and size; the defaults
// when nothing is stored. A store that cannot be read or a status that does not parse is logged and the
// defaults stand.
void apply_saved_geometry(kshell::WindowAttributes& attributes,
                          const std::expected<std::optional<std::string>, std::string>& stored);

klib::Future<void> create_app_window_task(WindowRequest request, WindowOpener open = native_window_opener());

}  // namespace knockrow
