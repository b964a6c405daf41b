#pragma once

// WindowRectsWidget: wraps a window's content and keeps the window's geometry in the window store.
//
//   auto root = UiWidgetBox::make<WindowRectsWidget>(std::move(content));
//
// Every pass goes to the child unchanged. The widget listens to the window-state events: a move or resize
// (`WindowActivity`, bits 0x1 and 0x2) schedules a save, leaving the maximized state (`WindowState`, payload 0)
// restores the stored normal geometry, and attaching restores the stored geometry as it is.
//
// Save: 100 ms after the last event a snapshot is taken on the main thread (AppEvent 3); 1 s later, unless
// another event came meanwhile, it is written. A maximized window keeps the stored normal rectangles (zeros
// when none are stored) and writes only its maximized flag. So a series of moves and resizes writes once,
// about 1.1 s after its last event. Each new event stops the previous save task at its next check.
// Restore: the stored status, if any, is applied on the main thread (`apply_window_rect_status`).
//
// Locks: every load and store of the status holds the widget's AsyncLock `s` (whose value is the store key),
// so a save and a restore never interleave; the store's own write lock is taken inside it, on the blocking
// pool. The stop flag is written on the main thread and read by the task at its checks.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kgui/platform/window_manage/window_rect_status.h"
#include "kgui/ui/ui_widget/ui_widget.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"
#include "klib/sync/locks/async_lock.h"
#include "klib/task/future.h"

namespace kgui {

// How the save task waits; tests pass their own.
using GeometrySleep = std::function<klib::Future<void>(std::chrono::milliseconds)>;
GeometrySleep runtime_sleep();

using StoreKeyLock = klib::AsyncLock<uint8_t>;
using SaveStop = std::atomic<bool>;

class WindowRectsWidget final : public UiWidget {
 public:
  explicit WindowRectsWidget(UiWidgetBox child, GeometrySleep sleep = runtime_sleep());

  UiNode node;
  BoxChild wg;
  std::shared_ptr<StoreKeyLock> s;
  // The pending save task's stop flag, or none.
  std::shared_ptr<SaveStop> st;

  // Stops the pending save task and spawns a new one.
  void schedule_save();

  std::string debug() const override;
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return wg; }
  void on_attached(UiContext& ctx) override;
  void prepare(UiContextData& ctx) override { visit_child_prepare(wg.child, ctx); }
  void size_rules(UiContextMeta& meta, SizeRuleSink& sink) override { wg.child.size_rules(meta, sink); }
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override {
    return visit_child_measure(wg.child, limits, meta);
  }
  RectPair layout(Rect rect, UiContextData& ctx) override { return visit_child_layout(wg.child, rect, ctx); }
  void place(const UiWidgetRect& place, UiContextData& ctx) override;
  void render(UiContextData& ctx) override { visit_child_render(wg.child, ctx); }
  WidgetEventControl on_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors, UiContext& ctx) override;
  void broadcast_message(AnyRef message) override { wg.child.broadcast_message(message); }

 private:
  GeometrySleep sleep_;
};

// What a save writes for `snapshot`: a maximized window keeps the stored normal rectangles, or zeros when what
// is stored is not such a status; a normal window writes the snapshot.
WindowRectStatus status_to_save(WindowRectStatus snapshot, const std::optional<WindowRectStatus>& stored);

// The save job of `schedule_save`, for the window whose root is `node`'s root.
klib::Future<void> window_rects_save_task(std::shared_ptr<StoreKeyLock> s, UiNode node, std::shared_ptr<SaveStop> stop,
                                          GeometrySleep sleep);
// The restore job: the stored status, with `maximized` replaced by the override when one is given. An error
// reading the store is returned (and nothing applied).
klib::Future<std::expected<void, std::string>> window_rects_restore_task(std::shared_ptr<StoreKeyLock> s, UiNode node,
                                                                         std::optional<bool> maximized);

}  // namespace kgui
