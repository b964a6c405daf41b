#pragma once

// AppShared: the toolkit's shared application record, and App: the hooks the game implements.
//
// `AppShared` is created once by `app_main` and shared by the event loop, every window, the launch thread and
// posted closures. Its `state` lock guards the language list, the text tables, the window map, the App object,
// the text lookup and its change event. Lock order on the main thread: `AppShared`, then a `WindowState`, then
// its view, then a context or node cell; the UI timer's lock is a leaf. The lock is never held across a call
// that can block.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "kgui/app/window_state.h"
#include "kgui/localization/localization.h"
#include "klib/event/task_event.h"
#include "klib/sync/locks/tiny_lock.h"
#include "klib/utils/map_utils/fx_hash.h"

namespace kgpu {
class Instance;
}

namespace kgui {

class AppShared;

// Work that blocking threads wait to see finished: a count of unfinished parts, each held by a ticket, waited
// down to zero.
//
//   auto work = std::make_shared<PendingWork>();
//   PendingWork::Ticket part = work->begin();          // moved to whoever does the part; dropped when done
//   bool all_done = work->wait_finished(3s);           // another thread, which may block
class PendingWork : public std::enable_shared_from_this<PendingWork> {
 public:
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& other) noexcept : work_(std::move(other.work_)) {}
    Ticket& operator=(Ticket&& other) noexcept;
    ~Ticket() { reset(); }
    // The part is done (nothing when it was already).
    void reset();

   private:
    friend class PendingWork;
    explicit Ticket(std::shared_ptr<PendingWork> work) : work_(std::move(work)) {}
    std::shared_ptr<PendingWork> work_;
  };

  // One more unfinished part, until the ticket is dropped. The work must be owned by a shared pointer.
  Ticket begin();
  // Waits at most `limit` for every part to be done; false when some part still is not.
  bool wait_finished(std::chrono::steady_clock::duration limit);

 private:
  std::mutex mutex_;
  std::condition_variable finished_;
  int unfinished_ = 0;  // guarded by mutex_
};

// The option the window GPU set-up puts into its device request; the App writes it.
struct DeviceOption {
  uint32_t variant = 0;
  uint64_t words[2] = {0, 0};
};

// The application hooks. Every hook but `init` has a default.
class App {
 public:
  virtual ~App() = default;
  // Writes variant 1 by default.
  virtual void device_option(DeviceOption& out) { out.variant = 1; }
  // Once, just before the run starts.
  virtual void before_run(const std::shared_ptr<AppShared>& app) {}
  // On the launch thread, once per resumed notification.
  virtual void init(const std::shared_ptr<AppShared>& app, bool has_windows) = 0;
  virtual void on_suspended(const std::shared_ptr<AppShared>& app) {}
  // Asked before a window is removed.
  virtual bool can_close_window(const std::shared_ptr<AppShared>& app, WindowId window) { return true; }
  // Asked after the last window closed and on Ctrl-C.
  virtual bool quit_on_last_window_closed(const std::shared_ptr<AppShared>& app) { return true; }
  // Once, after the run returned.
  virtual void after_run(const std::shared_ptr<AppShared>& app) {}
  virtual void on_memory_warning() {}
};

// The placeholder put in place of the real App at shutdown: every default, and `init` must never be reached.
class AppEventsFake final : public App {
 public:
  void init(const std::shared_ptr<AppShared>& app, bool has_windows) override;
};

class AppShared {
 public:
  using WindowMap = std::unordered_map<WindowId, std::shared_ptr<WindowState>, klib::FxHash64>;

  struct State {
    std::vector<std::string> languages{"en-US"};
    std::vector<std::span<const uint8_t>> text_tables;
    WindowMap windows;
    std::shared_ptr<App> app;
    std::shared_ptr<TextLookup> text_lookup = std::make_shared<TextLookup>();
    klib::TaskEvent<std::shared_ptr<TextLookup>> text_changed;
  };

  AppShared(std::string language, std::shared_ptr<kgpu::Instance> gpu_instance, std::shared_ptr<App> app);

  // The primary language tag from the system's locale ("en-US" when there is none).
  const std::string language;
  const std::shared_ptr<kgpu::Instance> gpu_instance;
  // Counter of text lookup rebuild requests: a rebuild installs its lookup only while the counter still has
  // the value its request gave it.
  std::atomic<uint32_t> lookup_generation{0};
  klib::TinyLock<State> state;
  // Windows being opened: from the launch notification, through `App::init` and the window task it starts,
  // until the window is registered (and set up) or its creation failed. A window in the making is not in the
  // window map yet, so closing every window does not reach it: Ctrl-C waits for these before it closes the
  // windows, or the run would end under a creation that goes on posting to the main thread.
  const std::shared_ptr<PendingWork> window_openings = std::make_shared<PendingWork>();

  // A new reference to the window's state, or nothing (hash lookup under the lock).
  std::shared_ptr<WindowState> window_by_id(WindowId id);
  // The window whose view's root node has `root`, or nothing: visits the windows in map order, each under its
  // own lock, with the application lock held.
  std::shared_ptr<WindowState> window_by_root(NodeIdentity root);
  size_t window_count();
  // The App object, to be called with no lock held.
  std::shared_ptr<App> app_hooks();
};

// The language fallback list for a primary tag: [tag, "en-US"], or ["en-US"] alone for "en-US".
std::vector<std::string> language_fallbacks(const std::string& language);

// Replaces the application's fallback list with `language_fallbacks(app.language)` and asks for a lookup
// rebuild.
void set_languages(AppShared& app);

// Registers a stored text table (kgui/localization/text_table.h); the lookup is rebuilt with it. An empty
// span stands for no table and registers nothing.
void register_translations(AppShared& app, std::span<const uint8_t> table);

// Rebuilds the text lookup from the registered tables and the language list on the calling thread, outside the
// application lock; of racing rebuilds only the latest request installs its lookup. An installed lookup is
// announced with `LanguageChanged` when an event sink is installed.
void request_lookup_rebuild(AppShared& app);

}  // namespace kgui
