#pragma once

// UpdaterWidget<W>: wraps a widget so that code outside the widget tree, on any thread, can change it later.
// The wrapper hands out UpdaterWidgetRef handles; through one a caller queues closures over the widget, or
// sets one pending value, and the wrapper applies them on the main thread in its update pass.
//
//   auto volume = UiWidgetBox::make<UpdaterWidget<Slider, float>>(std::in_place, std::move(slider_props));
//   auto& wrapper = *volume.held().as_any().downcast<Slider>();   // the wrapper answers as its widget
//   UpdaterWidgetRef<Slider, float> ref = updater->new_ref();      // from the wrapper, before it is boxed
//   ref.set_value(0.4f);                                          // any thread; the last value wins
//   ref.queue_update([](Slider& s) { s.props.disabled = true; }); // any thread; runs once, in order
//
// The wrapper is transparent: its node, children and type answer (`as_any`) are the widget's, and every pass
// goes to the widget's own body, the wrapper's pass wrappers scoping the context around it. It adds no
// geometry, drawing or registration of its own. An UpdaterWidget<UiWidgetBox> holds any one child (an
// EmptyBox when given none) and can swap it for another (`replace_child`).
//
// Update pass (`on_update`, main thread): the pending value, the plain closures in queue order, then the
// closures that also take the ancestors and the context, in queue order; then the widget's own on_update.
// Work queued while this runs waits for the next update request.
//
// Threads and locks: the shared record (queues, value, closed flag, node) is guarded by one TinyLock, held
// only to move things in or out, never while a closure runs or a node is marked. The widget itself is
// touched only on the main thread, so it has no lock. A pass or closure that reaches the same wrapper again
// is a broken invariant: debug builds stop the program there.
//
// Lifetime: dropping the wrapper closes the shared record and drops what is queued at once (a queued child's
// node is detached by its drop). Handles may outlive the wrapper; what they queue or set afterwards is
// dropped without touching the node, and they request nothing.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "kgui/ui/ui_widget/empty_box.h"
#include "kgui/ui/ui_widget/ui_widget.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"
#include "klib/macros/fatal.h"
#include "klib/sync/locks/tiny_lock.h"

namespace kgui {

// The layout slot of a wrapped widget; an instance that reports other painted bounds specialises it.
template <class W>
struct UpdaterLayout {
  static RectPair layout(W& widget, Rect rect, UiContextData& ctx) { return widget.layout(rect, ctx); }
};

// No pending-value slot.
using NoUpdaterValue = std::monostate;

namespace updater_detail {

template <class W, class V>
struct Shared {
  using Plain = std::move_only_function<void(W&)>;
  using Full = std::move_only_function<void(W&, UiWidgetAncestors&, UiContext&)>;

  struct Slot {
    std::vector<Plain> plain;
    std::vector<Full> full;
    std::optional<V> value;
    bool closed = false;
    // The node whose update request reaches the wrapper: the widget's (a replaced child brings its own).
    UiNode node;
  };
  klib::TinyLock<Slot> slot;

  // Appends under the lock and asks for an update; on a closed slot drops `item` (after the lock) and asks
  // for nothing.
  template <class Item, class Queue>
  void push(Item item, Queue Slot::*queue) {
    UiNode node;
    {
      auto s = slot.lock();
      if (s->closed) {
        s.unlock();
        return;  // `item` is dropped here, outside the lock
      }
      ((*s).*queue).push_back(std::move(item));
      node = s->node;
    }
    node.request_update();
  }
};

}  // namespace updater_detail

// A handle to an UpdaterWidget's shared record; copyable, usable from any thread.
template <class W, class V = NoUpdaterValue>
class UpdaterWidgetRef {
  using Shared = updater_detail::Shared<W, V>;

 public:
  using Plain = typename Shared::Plain;
  using Full = typename Shared::Full;

  explicit UpdaterWidgetRef(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  // Queues `update` to run once with the widget in the next update pass.
  void queue_update(Plain update) const { shared_->push(std::move(update), &Shared::Slot::plain); }
  // Queues `update` to run once with the widget, its ancestors and the context, after the plain ones.
  void queue_update_full(Full update) const { shared_->push(std::move(update), &Shared::Slot::full); }

  // Replaces the pending value (the one before is dropped) and asks for an update; dropped when the wrapper
  // is gone.
  void set_value(V value) const requires(!std::is_same_v<V, NoUpdaterValue>) {
    UiNode node;
    std::optional<V> before;  // declared first: dropped after the lock is released
    {
      auto s = shared_->slot.lock();
      if (s->closed) return;
      before = std::exchange(s->value, std::move(value));
      node = s->node;
    }
    node.request_update();
  }

  // Swaps the wrapped child for `child` in the next update pass: the old child's node is marked (so that its
  // parent links the new one), the new node marked, the old child dropped (its node detached). On a wrapper
  // that is gone, `child` is dropped at once and its node detached. An empty box stands for an EmptyBox.
  void replace_child(UiWidgetBox child) const requires std::is_same_v<W, UiWidgetBox> {
    if (!child) child = EmptyBox::new_widget_ref();
    queue_update([shared = std::weak_ptr<Shared>(shared_), child = std::move(child)](UiWidgetBox& slot) mutable {
      if (slot) slot.ui_node().mark_dirty(true);
      UiWidgetBox old = std::exchange(slot, std::move(child));
      const UiNode& fresh = slot.ui_node();
      if (auto s = shared.lock()) s->slot.lock()->node = fresh;
      fresh.mark_dirty(true);
    });
  }

  // Whether the wrapper is gone.
  bool is_gone() const { return shared_->slot.lock()->closed; }

 private:
  std::shared_ptr<Shared> shared_;
};

template <class W, class V = NoUpdaterValue>
class UpdaterWidget final : public UiWidget {
  using Shared = updater_detail::Shared<W, V>;

 public:
  // The widget, made in place from `args`.
  template <class... Args>
  explicit UpdaterWidget(std::in_place_t, Args&&... args) : widget(std::forward<Args>(args)...) {
    // The wrapper answers with its child's node, so a child slot always holds a widget.
    if constexpr (std::is_same_v<W, UiWidgetBox>) {
      if (!widget) widget = EmptyBox::new_widget_ref();
    }
    shared_->slot.lock()->node = widget.ui_node();
  }
  UpdaterWidget(UpdaterWidget&&) = delete;
  ~UpdaterWidget() override {
    typename Shared::Slot dropped;
    {
      auto s = shared_->slot.lock();
      s->closed = true;
      std::swap(s->plain, dropped.plain);
      std::swap(s->full, dropped.full);
      std::swap(s->value, dropped.value);
    }
    // `dropped` goes here, outside the lock: a queued child detaches its node as it drops.
  }

  static UiWidgetBox boxed(std::unique_ptr<UpdaterWidget> wrapper) { return UiWidgetBox(std::move(wrapper)); }

  UpdaterWidgetRef<W, V> new_ref() const { return UpdaterWidgetRef<W, V>(shared_); }

  // Main thread only.
  W widget;
  // How a pending value reaches the widget; a value with no applier is dropped.
  std::function<void(W&, V)> apply_value;

  std::string debug() const override { return fmt::format("UpdaterWidget {{ widget: {} }}", widget.debug()); }
  const UiNode& ui_node() const override { return widget.ui_node(); }
  AnyRef as_any() override { return widget.as_any(); }
  std::string_view widget_name() const override { return widget.widget_name(); }
  bool is_select_region() const override { return widget.is_select_region(); }
  SelectableText* as_selectable_text() override { return widget.as_selectable_text(); }
  UiWidgetList& children() override { return widget.children(); }
  uint8_t flex_axis() const override { return widget.flex_axis(); }
  void on_attached(UiContext& ctx) override {
    call([&] { widget.on_attached(ctx); });
  }
  void apply_context(UiContextMeta& meta, ContextPhase phase) override { widget.apply_context(meta, phase); }

  void prepare(UiContextData& ctx) override {
    call([&] { widget.prepare(ctx); });
  }
  void size_rules(UiContextMeta& meta, SizeRuleSink& sink) override {
    call([&] { widget.size_rules(meta, sink); });
  }
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override {
    return call([&] { return widget.measure(limits, meta); });
  }
  UiLayoutInfo measure_limited(UiLayoutInfo& limits, UiContextMeta& meta) override {
    return call([&] { return widget.measure_limited(limits, meta); });
  }
  RectPair layout(Rect rect, UiContextData& ctx) override {
    return call([&] { return UpdaterLayout<W>::layout(widget, rect, ctx); });
  }
  void place(const UiWidgetRect& place, UiContextData& ctx) override {
    call([&] { widget.place(place, ctx); });
  }
  void place_self(const UiWidgetRect& place, UiContextData& ctx) override {
    call([&] { widget.place_self(place, ctx); });
  }
  void render(UiContextData& ctx) override {
    call([&] { widget.render(ctx); });
  }

  void on_update(UiWidgetAncestors& ancestors, UiContext& ctx) override {
    call([&] {
      typename Shared::Slot taken;
      {
        auto s = shared_->slot.lock();
        std::swap(s->plain, taken.plain);
        std::swap(s->full, taken.full);
        std::swap(s->value, taken.value);
      }
      if constexpr (!std::is_same_v<V, NoUpdaterValue>) {
        if (taken.value && apply_value) apply_value(widget, std::move(*taken.value));
      }
      for (auto& update : taken.plain) std::exchange(update, nullptr)(widget);
      for (auto& update : taken.full) std::exchange(update, nullptr)(widget, ancestors, ctx);
      widget.on_update(ancestors, ctx);
    });
  }
  WidgetEventControl on_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors, UiContext& ctx) override {
    return call([&] { return widget.on_event(std::move(event), ancestors, ctx); });
  }
  void on_animation_frame(uint64_t now_us, UiWidgetAncestors& ancestors, UiContext& ctx) override {
    call([&] { widget.on_animation_frame(now_us, ancestors, ctx); });
  }
  void on_message(AnyRef message) override {
    call([&] { widget.on_message(message); });
  }
  void broadcast_message(AnyRef message) override {
    call([&] { widget.broadcast_message(message); });
  }

 private:
  // Runs `body` on the widget, stopping a debug build when a call is already running on this wrapper.
  template <class Body>
  decltype(auto) call(Body&& body) {
#ifndef NDEBUG
    if (busy_) klib::fatal("UpdaterWidget re-entered from its own pass or update");
    busy_ = true;
    struct Leave {
      bool& busy;
      ~Leave() { busy = false; }
    } leave{busy_};
#endif
    return body();
  }

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  // Used by debug builds only; kept in release builds too, so that the layout does not depend on NDEBUG.
  bool busy_ = false;
};

}  // namespace kgui
