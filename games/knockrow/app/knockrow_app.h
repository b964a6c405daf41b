#pragma once

// The game's start: its App hooks and `app_main`, which `main` calls.
//
//   kgui::start_app(std::make_shared<KnockrowApp>(), game_text_table());   // what app_main does
//
// `init` builds the window's root (navigation.h: the home page first) and spawns the task that opens the one
// main window (app_window.h); with a window already present it does nothing.

#include <chrono>
#include <memory>
#include <string>

#include "games/knockrow/app/app_window.h"
#include "games/knockrow/gui/navigation.h"
#include "kgui/app/app_shared.h"

namespace knockrow {

class KnockrowApp final : public kgui::App {
 public:
  explicit KnockrowApp(gui::NavigationOptions pages = {}, WindowOpener open = native_window_opener())
      : pages_(std::move(pages)), open_(std::move(open)) {}

  void init(const std::shared_ptr<kgui::AppShared>& app, bool has_windows) override;
  // Flushes the preferences and cache databases, each within a bounded wait.
  void after_run(const std::shared_ptr<kgui::AppShared>& app) override;

 private:
  gui::NavigationOptions pages_;
  WindowOpener open_;
};

// The longest the exit waits for each database's flush.
inline constexpr std::chrono::seconds kExitFlushWait{5};

// Flushes the process's scene store and thumbnail cache, if they were opened, waiting at most `wait` for
// each; what did not finish by then is logged and left to the database's own close.
void flush_stores_at_exit(std::chrono::milliseconds wait);

// The per-app folder name under the data and cache folders (27 bytes).
std::string app_folder_name();

// The game's start-up choices (log level, worker configuration, folder name), then the toolkit's start
// routine; returns after the run.
void app_main();

}  // namespace knockrow
