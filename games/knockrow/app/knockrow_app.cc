/*
 * Starts the game and flushes its stores when it ends. app_main sets process-wide state (log
 * level, runtime, folder name) and then enters the toolkit, which drives KnockrowApp through its
 * hooks: init spawns the task that opens the first window, and after_run blocks while the two
 * databases are flushed. Each flush is a coroutine that races a timer, so a slow disk can delay
 * the exit only for a bounded time.
 */
#include "games/knockrow/app/knockrow_app.h"

#include <utility>

#include "games/knockrow/app/bookmarks.h"
#include "games/knockrow/cache_data/thumbnail_cache.h"
#include "games/knockrow/localization/game_texts.h"
#include "kgui/app/app_main.h"
#include "kgui/platform/prefs_db/prefs_db.h"
#include "klib/macros/logger.h"
#include "klib/task/select.h"
#include "klib/task/task.h"
#include "klib/task/timer.h"
#include "klib/taskpool/runtime_config.h"
#include "kshell/platform/app_dirs.h"

namespace knockrow {
namespace {

constexpr const char* kAppLogTarget = "knockrow_lib::gui";

// The folder name is kept as its parts, so that it is joined at run time.
constexpr std::string_view kFolderParts[] = {"knockrow", "domino", "sandbox", "app"};

klib::Future<std::expected<void, std::string>> flush_prefs() {
  auto prefs = co_await kgui::PrefsDB::open(kgui::PrefsDB::path());
  if (!prefs) co_return std::unexpected(prefs.error());
  co_return co_await kgui::PrefsDB::flush(std::move(*prefs));
}

klib::Future<std::expected<void, std::string>> flush_cache() {
  // Takes the lock that ThumbnailCacheCell::open holds for its whole run, so an open still in
  // progress at exit uses up part of the flush's wait.
  std::shared_ptr<ThumbnailCache> cache = co_await ThumbnailCacheCell::process().opened();
  // Null means no open has succeeded, so there is nothing to flush and this counts as success.
  if (!cache) co_return std::expected<void, std::string>();
  auto flushed = co_await cache->flush();
  // Reduced to text so that both flushes have the one result type finish_within takes.
  if (!flushed) co_return std::unexpected(flushed.error().text());
  co_return std::expected<void, std::string>();
}

// Waits for `job` at most `wait`; a job still running then is dropped (and so stopped at its next wait).
void finish_within(const char* what, klib::Future<std::expected<void, std::string>> job,
                   std::chrono::milliseconds wait) {
  // The result's index tells which future finished first: 0 is the job, 1 the timer.
  auto won = klib::AppRuntime::block_on(klib::select(std::move(job), klib::sleep(wait)));
  if (won.index() == 1) {
    KLOG_WARN(kAppLogTarget, "The {} was not flushed within {} ms at exit", what, wait.count());
    return;
  }
  const auto& done = std::get<0>(won);
  if (!done) KLOG_ERROR(kAppLogTarget, "The {} could not be flushed at exit: {}", what, done.error());
}

}  // namespace

void KnockrowApp::init(const std::shared_ptr<kgui::AppShared>& app, bool has_windows) {
  if (has_windows) return;
  auto nav = std::make_shared<const gui::Navigation>(pages_);
  WindowRequest request{app, kAppTitleText, gui::root_view(nav), app_icon_bitmap(), app->window_openings->begin()};
  // Spawned, not awaited: init returns before the window exists.
  klib::AppRuntime::spawn(create_app_window_task(std::move(request), open_));
}

void KnockrowApp::after_run(const std::shared_ptr<kgui::AppShared>&) { flush_stores_at_exit(kExitFlushWait); }

void flush_stores_at_exit(std::chrono::milliseconds wait) {
  // The stores are flushed one after the other, each with the full wait: with kExitFlushWait of 5
  // s the exit can take about 10 s. A failure or timeout here is only logged, so the cache still
  // gets its turn.
  finish_within("preferences database", flush_prefs(), wait);
  finish_within("thumbnail cache", flush_cache(), wait);
}

std::string app_folder_name() {
  std::string name;
  for (std::string_view part : kFolderParts) {
    // No dot before the first part, giving "knockrow.domino.sandbox.app": 8 + 6 + 7 + 3 letters
    // and 3 dots make 27 bytes. Changing a part moves the folder, and existing data would no
    // longer be found.
    if (!name.empty()) name += '.';
    name += part;
  }
  return name;
}

void app_main() {
  klib::log_system().set_level(klib::LogLevel::Warn);
  klib::configure_klib_runtime(
      {.pool_max = 4, .worker_threads = 4, .max_blocking_threads = 0, .db_value = 8 * 1024 * 1024});
  // Must precede start_app, because the cache's path is built from the application folder when the
  // cache is first opened.
  kshell::set_app_folder_name(app_folder_name());
  // A process started from a Linux home folder is never sandboxed: no bookmark grants to load.
  start_bookmarks_load(false);
  kgui::start_app(std::make_shared<KnockrowApp>(), game_text_table());
}

}  // namespace knockrow
