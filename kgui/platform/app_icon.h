#pragma once

// The application icon: shown by every window, and kept for windows made later (`current_app_icon`).

#include <memory>
#include <optional>
#include <vector>

#include "kgui/app/app_shared.h"
#include "kshell/window/window.h"

namespace kgui {

struct AppIcon {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // four bytes per pixel, rows top to bottom
  kshell::IconImage image() const { return {width, height, rgba}; }
};

// Sets the icon of every window on the main thread; from another thread it waits until that is done.
void set_app_icon(const std::shared_ptr<AppShared>& app, AppIcon icon);

// The icon set last, for new windows.
std::shared_ptr<const AppIcon> current_app_icon();

}  // namespace kgui
