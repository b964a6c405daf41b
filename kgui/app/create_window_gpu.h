#pragma once

// create_window_gpu: opens one application window with its GPU set-up and registers it.
//
//   auto window = create_window_gpu(app, {.attributes = {.title = "Knockrow"}, .root = [] { return make_root(); }});
//   if (!window) KLOG_ERROR("kgui::app", "Failed to create app window: {}", window.error());
//
// It blocks its thread (a worker or the blocking pool, never the main thread) while the main thread creates
// the native window and its surface, and again while it configures the surface. The window becomes visible
// to other threads only when it is registered in the window map, fully built; its first status pass is asked
// for at once and its geometry update 30 ms later. It counts as a window being opened (`AppShared::
// window_openings`) until it returns.

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "kgui/app/app_shared.h"
#include "kgui/app/window_state.h"
#include "kgui/ui/ui_widget/ui_widget.h"
#include "kshell/window/window.h"

namespace kgui {

struct NewWindowParams {
  kshell::WindowAttributes attributes;
  // Makes the application's root widget: the first layer of the window's view root.
  std::function<std::unique_ptr<UiWidget>()> root;
  // Prefer the relaxed FIFO present mode.
  bool relaxed_vsync = false;
  // Focus the window once it is registered.
  bool focus_on_create = false;
  // Kept in the window's record for the window handling.
  bool option3 = false;
};

// The minimum time between a window's animation frames until its display's refresh rate is known.
inline constexpr uint64_t kInitialFrameIntervalUs = 14'581;

// The window's record, or the error: the native window's, "Failed to find an appropriate adapter: ...",
// "Failed to create device: ...", or one of the surface set-up.
std::expected<std::shared_ptr<WindowState>, std::string> create_window_gpu(const std::shared_ptr<AppShared>& app,
                                                                           NewWindowParams params);

}  // namespace kgui
