#pragma once

// UiWidgetList: how every widget exposes its children, one implementation per storage shape.
//
//   class Column : public UiWidget {
//     VecChildren<UiWidgetBox> kids_;                  // a vector of owning pointers
//     UiWidgetList& children() override { return kids_; }
//   };
//
// Children are numbered from 0 in a fixed order per shape; `get(i)` and the i-th visit name the same child.
// An index at or past `len` is a broken invariant and stops the program. Walkers that call into widgets take
// `len` again before every `get`: a handler may change the children below itself.
//
// Shapes: `no_children()`; `SelfChild` (a widget standing for itself); `BoxChild` (an owning pointer);
// `OptionalChild<W>` (an optional widget by value or, with W = UiWidgetBox, an optional owning pointer);
// `VecChildren<W>`; `ArrayChildren<N>` (2 or 4 owning pointers); `UiWidgetListPair<W>` (a first widget and a
// vector); `ListBox` (an owning pointer to a list); `ChildRecord` (named child fields of a composite widget).

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kgui/ui/ui_widget/ui_widget.h"

namespace kgui {

class UiWidgetList {
 public:
  UiWidgetList() = default;
  UiWidgetList(UiWidgetList&&) = default;
  UiWidgetList& operator=(UiWidgetList&&) = default;
  virtual ~UiWidgetList() = default;

  virtual std::string debug() const = 0;
  // The list itself as a typed value, or none.
  virtual std::optional<AnyRef> as_any() = 0;
  virtual size_t len() const = 0;
  const UiWidget& get(size_t i) const { return const_cast<UiWidgetList*>(this)->get_mut(i); }
  virtual UiWidget& get_mut(size_t i) = 0;
  // The child at `i` as a path of widgets holds it: a boxed child as the widget in its box, which the box would
  // only forward to; null at or past `len`. Paths are resolved at every pointer move, and each step through a
  // box would cost a forwarded call at every later use of the path.
  virtual UiWidget* path_step(size_t i) { return i < len() ? &get_mut(i) : nullptr; }

  // Visits every child in order; the length is taken once at the start.
  void for_each(const std::function<void(const UiWidget&)>& visit) const;
  void for_each_mut(const std::function<void(UiWidget&)>& visit);
  void for_each_indexed(const std::function<void(size_t, const UiWidget&)>& visit) const;
  void for_each_indexed_mut(const std::function<void(size_t, UiWidget&)>& visit);

  // The first child whose concrete type is T, or null.
  template <class T>
  T* find_child_of_type() {
    for (size_t i = 0; i < len(); ++i) {
      if (T* found = get_mut(i).as_any().downcast<T>()) return found;
    }
    return nullptr;
  }

  // For each child: save the push-log length, apply its context (prepare), its prepare_wrapper, pop back.
  void prepare_all(UiContextData& ctx);
  // For each index below `len`: the child's prepare_wrapper (which scopes its own context).
  void prepare_each(UiContextData& ctx);
  void child_size_rules(size_t i, UiContextMeta& meta, SizeRuleSink& sink) { get_mut(i).size_rules(meta, sink); }
  void child_apply_context(size_t i, UiContextMeta& meta, ContextPhase phase) { get_mut(i).apply_context(meta, phase); }

 protected:
  [[noreturn]] static void out_of_range(size_t i, size_t len);
};

// The list of a leaf.
UiWidgetList& no_children();

// An owning pointer to a widget of any type; itself a widget that forwards every operation. Its pass wrappers
// follow the container convention around the held widget; its pass bodies run the held widget's wrappers, so
// that a body called directly still sees what the held widget provides.
class UiWidgetBox final : public UiWidget {
 public:
  UiWidgetBox() = default;
  explicit UiWidgetBox(std::unique_ptr<UiWidget> widget) : w_(std::move(widget)) {}
  UiWidgetBox(UiWidgetBox&& other) noexcept = default;
  // Drops the held widget first (releasing its node), then takes `other`'s.
  UiWidgetBox& operator=(UiWidgetBox&& other) noexcept {
    if (this != &other) {
      release();
      w_ = std::move(other.w_);
    }
    return *this;
  }
  // Dropping a widget releases its node: the node leaves its parent and, when it held the focus, the window
  // is told (AppEvent 33) so that the focus does not stay with a widget that is gone.
  ~UiWidgetBox() override { release(); }
  template <class W, class... Args>
  static UiWidgetBox make(Args&&... args) {
    return UiWidgetBox(std::make_unique<W>(std::forward<Args>(args)...));
  }

  explicit operator bool() const { return w_ != nullptr; }
  UiWidget& held() const { return *w_; }
  std::unique_ptr<UiWidget> take() { return std::move(w_); }

  std::string debug() const override { return w_->debug(); }
  const UiNode& ui_node() const override { return w_->ui_node(); }
  AnyRef as_any() override { return w_->as_any(); }
  std::string_view widget_name() const override { return w_->widget_name(); }
  bool is_select_region() const override { return w_->is_select_region(); }
  SelectableText* as_selectable_text() override { return w_->as_selectable_text(); }
  void on_attached(UiContext& ctx) override { w_->on_attached(ctx); }
  void apply_context(UiContextMeta& meta, ContextPhase phase) override { w_->apply_context(meta, phase); }
  UiWidgetList& children() override { return w_->children(); }
  uint8_t flex_axis() const override { return w_->flex_axis(); }
  void prepare_wrapper(UiContextData& ctx) override { visit_child_prepare(*w_, ctx); }
  void prepare(UiContextData& ctx) override { w_->prepare_wrapper(ctx); }
  void size_rules(UiContextMeta& meta, SizeRuleSink& sink) override { w_->size_rules(meta, sink); }
  UiLayoutInfo measure_wrapper(UiLayoutInfo limits, UiContextMeta& meta) override {
    return visit_child_measure(*w_, limits, meta);
  }
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override { return w_->measure_wrapper(limits, meta); }
  UiLayoutInfo measure_limited(UiLayoutInfo& limits, UiContextMeta& meta) override;
  RectPair layout_wrapper(Rect rect, UiContextData& ctx) override { return visit_child_layout(*w_, rect, ctx); }
  RectPair layout(Rect rect, UiContextData& ctx) override { return w_->layout_wrapper(rect, ctx); }
  void place_wrapper(const UiWidgetRect& place, UiContextData& ctx) override { visit_child_place(*w_, place, ctx); }
  void place(const UiWidgetRect& place, UiContextData& ctx) override { w_->place_wrapper(place, ctx); }
  // The standard node update, on the held widget's node.
  void place_self(const UiWidgetRect& place, UiContextData& ctx) override { w_->UiWidget::place_self(place, ctx); }
  void render_wrapper(UiContextData& ctx) override { visit_child_render(*w_, ctx); }
  void render(UiContextData& ctx) override { w_->render_wrapper(ctx); }
  void on_update(UiWidgetAncestors& ancestors, UiContext& ctx) override { w_->on_update(ancestors, ctx); }
  WidgetEventControl on_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors, UiContext& ctx) override {
    return w_->on_event(std::move(event), ancestors, ctx);
  }
  void on_animation_frame(uint64_t now_us, UiWidgetAncestors& ancestors, UiContext& ctx) override {
    w_->on_animation_frame(now_us, ancestors, ctx);
  }
  // on_message keeps the interface's default: messages reach a boxed widget through broadcast_message.
  void broadcast_message(AnyRef message) override { w_->broadcast_message(message); }

 private:
  void release() noexcept {
    if (!w_) return;
    if (const UiNode& node = w_->ui_node()) node.detach();
    w_.reset();
  }

  std::unique_ptr<UiWidget> w_;
};

// What a path holds for a child: the widget in a box (null for an empty box), any other widget itself.
inline UiWidget* path_step_into(UiWidgetBox& child) { return child ? &child.held() : nullptr; }
inline UiWidget* path_step_into(UiWidget& child) { return &child; }

// A widget standing for itself: a list of one.
class SelfChild final : public UiWidgetList {
 public:
  explicit SelfChild(UiWidget& widget) : w_(widget) {}
  std::string debug() const override { return w_.debug(); }
  std::optional<AnyRef> as_any() override { return w_.as_any(); }
  size_t len() const override { return 1; }
  UiWidget& get_mut(size_t) override { return w_; }

 private:
  UiWidget& w_;
};

// An owning pointer: the held widget.
class BoxChild final : public UiWidgetList {
 public:
  explicit BoxChild(UiWidgetBox child) : child(std::move(child)) {}
  std::string debug() const override { return child.debug(); }
  std::optional<AnyRef> as_any() override { return child.as_any(); }
  size_t len() const override { return 1; }
  UiWidget& get_mut(size_t) override { return child.held(); }

  UiWidgetBox child;
};

// An optional child, by value or (W = UiWidgetBox) as an owning pointer.
template <class W>
class OptionalChild final : public UiWidgetList {
 public:
  std::string debug() const override { return present() ? fmt::format("Some({})", value().debug()) : "None"; }
  std::optional<AnyRef> as_any() override {
    if (!present()) return std::nullopt;
    return value().as_any();
  }
  size_t len() const override { return present() ? 1 : 0; }
  UiWidget& get_mut(size_t i) override {
    if (i >= len()) out_of_range(i, len());
    return value();
  }

  std::optional<W> child;

 private:
  bool present() const {
    if constexpr (std::is_same_v<W, UiWidgetBox>) return child && static_cast<bool>(*child);
    return child.has_value();
  }
  UiWidget& value() const {
    if constexpr (std::is_same_v<W, UiWidgetBox>) return child->held();
    return const_cast<W&>(*child);
  }
};

// A vector of widgets (owning pointers, or widgets by value).
template <class W>
class VecChildren final : public UiWidgetList {
 public:
  std::string debug() const override {
    std::string out = "[";
    for (const W& w : items) out += (out.size() > 1 ? ", " : "") + w.debug();
    return out + "]";
  }
  std::optional<AnyRef> as_any() override { return AnyRef::of(*this); }
  size_t len() const override { return items.size(); }
  UiWidget& get_mut(size_t i) override {
    if (i >= items.size()) out_of_range(i, items.size());
    return items[i];
  }
  UiWidget* path_step(size_t i) override { return i < items.size() ? path_step_into(items[i]) : nullptr; }

  std::vector<W> items;
};

// A fixed array of 2 or 4 owning pointers.
template <size_t N>
class ArrayChildren final : public UiWidgetList {
  static_assert(N == 2 || N == 4);

 public:
  std::string debug() const override {
    std::string out = "[";
    for (const UiWidgetBox& w : items) out += (out.size() > 1 ? ", " : "") + w.debug();
    return out + "]";
  }
  std::optional<AnyRef> as_any() override { return AnyRef::of(*this); }
  size_t len() const override { return N; }
  UiWidget& get_mut(size_t i) override {
    if (i >= N) out_of_range(i, N);
    return items[i];
  }
  UiWidget* path_step(size_t i) override { return i < N ? path_step_into(items[i]) : nullptr; }

  std::array<UiWidgetBox, N> items;
};

// A first widget and a vector of further widgets: index 0 is the first, index i the vector's i - 1.
template <class W>
class UiWidgetListPair final : public UiWidgetList {
 public:
  explicit UiWidgetListPair(W first) : first(std::move(first)) {}
  std::string debug() const override { return fmt::format("({}, {})", first.debug(), rest.debug()); }
  std::optional<AnyRef> as_any() override { return AnyRef::of(*this); }
  size_t len() const override { return 1 + rest.items.size(); }
  UiWidget& get_mut(size_t i) override { return i == 0 ? static_cast<UiWidget&>(first) : rest.get_mut(i - 1); }
  UiWidget* path_step(size_t i) override { return i == 0 ? path_step_into(first) : rest.path_step(i - 1); }

  W first;
  VecChildren<W> rest;
};

// A slot that a widget fills later.
struct WidgetSlot {
  static std::unique_ptr<OptionalChild<UiWidgetBox>> new_empty() {
    return std::make_unique<OptionalChild<UiWidgetBox>>();
  }
};

// An owning pointer to a list: answers as the held list.
class ListBox final : public UiWidgetList {
 public:
  explicit ListBox(std::unique_ptr<UiWidgetList> list) : list(std::move(list)) {}
  std::string debug() const override { return list->debug(); }
  std::optional<AnyRef> as_any() override { return list->as_any(); }
  size_t len() const override { return list->len(); }
  UiWidget& get_mut(size_t i) override { return list->get_mut(i); }
  UiWidget* path_step(size_t i) override { return list->path_step(i); }

  std::unique_ptr<UiWidgetList> list;
};

// The named child fields of a composite widget, some optional. A record lists its `field_count()` fields in
// declaration order through `field(k)` (null when absent); the list numbers the present ones without gaps.
class ChildRecord : public UiWidgetList {
 public:
  std::string debug() const override;
  std::optional<AnyRef> as_any() override { return std::nullopt; }
  size_t len() const override;
  UiWidget& get_mut(size_t i) override;

 protected:
  virtual size_t field_count() const = 0;
  virtual UiWidget* field(size_t k) const = 0;
  virtual const char* field_name(size_t k) const = 0;
};

}  // namespace kgui
