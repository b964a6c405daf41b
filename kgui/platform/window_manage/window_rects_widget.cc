/*
 * Keeps a stored geometry record in step with a live window, passing every event on. The widget
 * does little itself: attaching and window events spawn coroutines, which reach the native window
 * by posting RunOnWindow closures and reach the store through the blocking pool. The tasks get
 * their own copies of what they need and no pointer to the widget, so they can outlive it.
 * Stopping is cooperative: a replaced save runs on until its next flag check.
 */
#include "kgui/platform/window_manage/window_rects_widget.h"

#include <fmt/format.h>

#include <utility>

#include "kgui/app/window_state.h"
#include "kgui/app_event/app_event.h"
#include "kgui/app_event/post_app_event.h"
#include "kgui/platform/window_manage/window_rect_status.h"
#include "kgui/platform/window_manage/window_snapshot.h"
#include "klib/task/task.h"
#include "klib/utils/notifier/data_notifier.h"

namespace kgui {
namespace {

constexpr uint8_t kMoved = 0x1;
constexpr uint8_t kResized = 0x2;
constexpr auto kSnapshotDelay = std::chrono::milliseconds(100);
constexpr auto kWriteDelay = std::chrono::milliseconds(1'000);

using Loaded = std::expected<std::optional<WindowRectStatus>, std::string>;

// Keeps three outcomes apart: an error when reading or parsing fails, an empty optional when
// nothing is stored, else the status. The guard lives until the coroutine returns, so the lock
// covers the read, and a caller that goes on to write must take it again.
klib::Future<Loaded> load_status(std::shared_ptr<StoreKeyLock> s) {
  auto guard = co_await s->lock();
  const uint8_t key = *guard;
  auto text = co_await klib::AppRuntime::spawn_blocking([key] { return read_window_rects(key); });
  if (!text) co_return std::unexpected(text.error());
  if (!*text) co_return std::optional<WindowRectStatus>();
  auto status = WindowRectStatus::from_json(**text);
  if (!status) co_return std::unexpected(status.error());
  co_return std::optional<WindowRectStatus>(*status);
}

// The snapshot's answer: none when the window is gone; also given when the closure is dropped unrun.
class SnapshotShare {
 public:
  explicit SnapshotShare(klib::DataNotifier<std::optional<WindowRectStatus>> cell) : cell_(std::move(cell)) {}
  // Moving a std::optional leaves the source engaged, hence the exchange. Otherwise the destructor
  // of a moved-from share would answer none before the closure ran, and the real snapshot, coming
  // second, would be ignored.
  SnapshotShare(SnapshotShare&& o) noexcept : cell_(std::exchange(o.cell_, std::nullopt)) {}
  SnapshotShare& operator=(SnapshotShare&&) = delete;
  ~SnapshotShare() {
    if (cell_) cell_->set(std::nullopt);  // only the first value counts
  }
  // Must not be called on a moved-from share, whose cell_ is empty.
  void set(std::optional<WindowRectStatus> s) { cell_->set(std::move(s)); }

 private:
  std::optional<klib::DataNotifier<std::optional<WindowRectStatus>>> cell_;
};

// The native window of a window state, if it still has one.
std::shared_ptr<kshell::Window> native_of(const std::shared_ptr<WindowState>& state) {
  if (!state) return nullptr;
  return state->lock.lock()->native_window;
}

// Drops the result of a restore nobody waits for; if the load fails, the window just keeps its
// geometry.
klib::Future<void> ignore_error(klib::Future<std::expected<void, std::string>> job) { (void)co_await std::move(job); }

}  // namespace

GeometrySleep runtime_sleep() {
  // The lambda captures nothing, so the coroutine needs only its own copy of d and can outlast the
  // function object.
  return [](std::chrono::milliseconds d) -> klib::Future<void> { co_await klib::sleep(d); };
}

WindowRectsWidget::WindowRectsWidget(UiWidgetBox child, GeometrySleep sleep)
    : node(UiNode::create()),
      wg(std::move(child)),
      s(std::make_shared<StoreKeyLock>(kWindowRectsKey)),
      sleep_(std::move(sleep)) {
  node.cell().status.fetch_or(UiNodeStatus::DIRTY | UiNodeStatus::TREE_CHANGED);
  node.cell().interest.fetch_or(UiNodeInterest::WINDOW_STATE);
}

std::string WindowRectsWidget::debug() const {
  return fmt::format("WindowRectsWidget {{ ui_node: UiNode({:#x}), wg: {} }}", node.id(), wg.debug());
}

// Each task gets its own flag. Clearing and reusing a single one could revive an older task that
// is still asleep.
void WindowRectsWidget::schedule_save() {
  auto stop = std::make_shared<SaveStop>(false);
  if (st) st->store(true);
  st = stop;
  klib::AppRuntime::spawn(window_rects_save_task(s, node, std::move(stop), sleep_));
}

void WindowRectsWidget::on_attached(UiContext&) {
  // Without an override the stored flag stands, so a window saved as maximized is maximized again.
  klib::AppRuntime::spawn(ignore_error(window_rects_restore_task(s, node, std::nullopt)));
}

void WindowRectsWidget::place(const UiWidgetRect& place, UiContextData& ctx) {
  place_self(place, ctx);
  visit_child_place(wg.child, place, ctx);
}

WidgetEventControl WindowRectsWidget::on_event(BoxedWidgetEvent event, UiWidgetAncestors&, UiContext&) {
  if (const uint8_t* change = event.item.get<WidgetEventKind::WindowActivity>();
      change && (*change & (kMoved | kResized)))
    schedule_save();
  if (const uint8_t* maximized = event.item.get<WidgetEventKind::WindowState>(); maximized && *maximized == 0) {
    // The false override matters: a status saved while maximized would otherwise maximize the
    // window again at once.
    klib::AppRuntime::spawn(ignore_error(window_rects_restore_task(s, node, false)));
  }
  return WidgetEventControl::proceed(std::move(event));
}

WindowRectStatus status_to_save(WindowRectStatus snapshot, const std::optional<WindowRectStatus>& stored) {
  if (!snapshot.maximized) return snapshot;
  if (stored && !stored->maximized && stored->outter.width != 0) {
    snapshot.inner = stored->inner;
    snapshot.outter = stored->outter;
  } else {
    // A zero outer width marks the rectangles as unusable: apply_window_rect_status then leaves a
    // normal window alone.
    snapshot.inner = snapshot.outter = WindRect{};
  }
  return snapshot;
}

// With events at 0 and 50 ms, the first task wakes at 100, sees its flag and ends; the second
// takes its snapshot at about 150 and writes at about 1150.
klib::Future<void> window_rects_save_task(std::shared_ptr<StoreKeyLock> s, UiNode node, std::shared_ptr<SaveStop> stop,
                                          GeometrySleep sleep) {
  co_await sleep(kSnapshotDelay);
  if (stop->load()) co_return;

  klib::DataNotifier<std::optional<WindowRectStatus>> cell;
  post_app_event(
      ev::RunOnWindow{node.root(), [share = SnapshotShare(cell)](AppShared&, std::shared_ptr<WindowState> w) mutable {
                        auto native = native_of(w);
                        share.set(native ? std::optional(take_window_rect_snapshot(*native)) : std::nullopt);
                      }});
  std::optional<WindowRectStatus> snapshot = (co_await cell.wait()).get();
  if (!snapshot) co_return;

  co_await sleep(kWriteDelay);
  if (stop->load()) co_return;
  if (snapshot->maximized) {
    Loaded stored = co_await load_status(s);
    // Ends without writing, so a record that can't be read is not replaced by zeros. A normal
    // snapshot skips the load and overwrites whatever is there.
    if (!stored) co_return;
    snapshot = status_to_save(*snapshot, *stored);
  }
  std::string text = snapshot->to_json();
  // The last check: from here the write goes ahead even if a newer event raises the flag.
  if (stop->load()) co_return;
  // Held to the end of the coroutine, and so across the blocking write.
  auto guard = co_await s->lock();
  const uint8_t key = *guard;
  // Named first: g++ 12 destroys the captures of a lambda made inside a co_await expression twice.
  auto write = [key, text = std::move(text)]() mutable { return write_window_rects(key, std::move(text)); };
  (void)co_await klib::AppRuntime::spawn_blocking(std::move(write));
}

klib::Future<std::expected<void, std::string>> window_rects_restore_task(std::shared_ptr<StoreKeyLock> s, UiNode node,
                                                                         std::optional<bool> maximized) {
  Loaded stored = co_await load_status(std::move(s));
  if (!stored) co_return std::unexpected(stored.error());
  if (!*stored) co_return std::expected<void, std::string>();
  WindowRectStatus status = **stored;
  // Changes only this copy; the stored record keeps its flag.
  if (maximized) status.maximized = *maximized;
  // The status is captured by value because the coroutine may be finished before the closure runs.
  // Success therefore means that the change was posted, not that it was applied.
  post_app_event(ev::RunOnWindow{node.root(), [status](AppShared&, std::shared_ptr<WindowState> w) {
                                   if (auto native = native_of(w)) apply_window_rect_status(*native, status);
                                 }});
  co_return std::expected<void, std::string>();
}

}  // namespace kgui
