#pragma once

// The game's start: its App hooks and `app_main`, which `main` calls.

#include <memory>
#include <string>

#include "kgui/app/app_shared.h"

namespace knockrow {

// The game's App: `init` builds the home view and its window; every other hook keeps the toolkit's default.
class KnockrowApp final : public kgui::App {
 public:
  void init(const std::shared_ptr<kgui::AppShared>& app, bool has_windows) override;
};

// The per-app folder name under the data and cache folders (27 bytes).
std::string app_folder_name();

// The game's start-up choices (log level, worker configuration, folder name), then the toolkit's start
// routine; returns after the run.
void app_main();

}  // namespace knockrow
