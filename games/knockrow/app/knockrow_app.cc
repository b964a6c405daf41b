#include "games/knockrow/app/knockrow_app.h"

#include "games/knockrow/localization/game_texts.h"
#include "kgui/app/app_main.h"
#include "klib/macros/logger.h"
#include "klib/taskpool/runtime_config.h"
#include "kshell/platform/app_dirs.h"

namespace knockrow {
namespace {

// The folder name is kept as its parts, so that it is joined at run time.
constexpr std::string_view kFolderParts[] = {"knockrow", "domino", "sandbox", "app"};

}  // namespace

std::string app_folder_name() {
  std::string name;
  for (std::string_view part : kFolderParts) {
    if (!name.empty()) name += '.';
    name += part;
  }
  return name;
}

void app_main() {
  klib::log_system().set_level(klib::LogLevel::Warn);
  klib::configure_klib_runtime(
      {.pool_max = 4, .worker_threads = 4, .max_blocking_threads = 0, .db_value = 8 * 1024 * 1024});
  kshell::set_app_folder_name(app_folder_name());
  // A process started from a Linux home folder is never sandboxed, so no bookmark job is started here.
  kgui::start_app(std::make_shared<KnockrowApp>(), game_text_table());
}

}  // namespace knockrow
