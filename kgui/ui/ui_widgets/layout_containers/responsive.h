#pragma once

// Responsive<C>: a wrapper around one widget of type C that calls a callback when it is first attached,
// whenever its placed size changes and whenever the window is resized, so that the callback can retune the
// child (its padding, a row that becomes a column).
//
//   ResponsiveProps<StyledBoxRaw> props;
//   props.call_after_mounted = true;
//   props.child.reset(new StyledBoxRaw(std::move(card_props)));
//   props.callback = dialog_padding_callback(/*wide=*/false);
//   auto card = UiWidgetBox::make<Responsive<StyledBoxRaw>>(std::move(props));
//
// The callback gets the wrapper itself (it may take the child out and put another back), the ancestors and
// the context, and answers whether it changed something that needs a new layout; the wrapper then marks its
// node dirty with the tree-changed bit. Attachment and a new placed size only mark a call pending and ask for
// an update: the call runs in the next update pass, once however many reasons came together. A
// window-resized event (`Resized`) calls it at once, pending mark untouched; the safe-area event (`ObscuredArea`),
// which the same interest bit brings, is ignored.
//
// `call_after_size_changed` is carried and not read: a placement at a new size always makes a call pending
// (both users set `call_after_mounted` and rely on that).
//
// Every pass but place is the child's; a pass that finds no child is a broken invariant (the callback must
// put one back). Main thread only, though the callback must be safe to move between threads.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "kgui/ui/ui_widget/ui_widget.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"
#include "kgui/ui/ui_widgets/ui_boxs/styled_box.h"

namespace kgui {

template <class C>
class Responsive;

// Drops a widget the way a boxed child is dropped: its node leaves its parent first (ui_widget_list.h).
struct DetachOnDrop {
  void operator()(UiWidget* widget) const;
};
// The child of a Responsive: `ResponsiveChild<StyledBoxRaw>(new StyledBoxRaw(std::move(props)))`.
template <class C>
using ResponsiveChild = std::unique_ptr<C, DetachOnDrop>;

template <class C>
struct ResponsiveProps {
  bool call_after_mounted = false;
  bool call_after_size_changed = false;
  ResponsiveChild<C> child;
  // True: something changed that needs a new layout.
  std::function<bool(Responsive<C>&, UiWidgetAncestors&, UiContext&)> callback;
};

namespace responsive_detail {

// The child list of an optional owned child of a fixed type.
template <class C>
class OwnedChild final : public UiWidgetList {
 public:
  explicit OwnedChild(ResponsiveChild<C>& child) : child_(child) {}
  std::string debug() const override { return child_ ? "Some(" + child_->debug() + ")" : "None"; }
  std::optional<AnyRef> as_any() override {
    if (!child_) return std::nullopt;
    return child_->as_any();
  }
  size_t len() const override { return child_ ? 1 : 0; }
  UiWidget& get_mut(size_t i) override {
    if (i >= len()) out_of_range(i, len());
    return *child_;
  }

 private:
  ResponsiveChild<C>& child_;
};

// Stops the program: a pass found no child.
[[noreturn]] void missing_child();
// Whether two sizes differ; a NaN component always counts as a difference.
inline bool size_differs(Size a, Size b) { return !(a.width == b.width) || !(a.height == b.height); }

}  // namespace responsive_detail

template <class C>
class Responsive final : public UiWidget {
 public:
  explicit Responsive(ResponsiveProps<C> props) : props(std::move(props)) {
    node.add_interest(UiNodeInterest::WINDOW_SIZE);
    node.mark_dirty(true);
  }
  Responsive(Responsive&&) = delete;

  UiNode node = UiNode::create();
  ResponsiveProps<C> props;
  struct State {
    bool callback = false;  // a call is pending
    std::optional<Size> last_size;
  } st;

  std::string debug() const override {
    return fmt::format(
        "Responsive {{ ui_node: UiNode({:#x}), props: ResponsiveProps {{ call_after_mounted: {}, "
        "call_after_size_changed: {}, child: {} }} }}",
        node.id(), props.call_after_mounted, props.call_after_size_changed, list_.debug());
  }
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return list_; }

  void on_attached(UiContext&) override {
    if (props.call_after_mounted) make_pending();
  }
  void prepare(UiContextData& ctx) override { visit_child_prepare(child(), ctx); }
  void size_rules(UiContextMeta& meta, SizeRuleSink& sink) override { child().size_rules(meta, sink); }
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override {
    return visit_child_measure(child(), limits, meta);
  }
  UiLayoutInfo measure_limited(UiLayoutInfo& limits, UiContextMeta& meta) override {
    return visit_child_measure_limited(child(), limits, meta);
  }
  RectPair layout(Rect rect, UiContextData& ctx) override { return visit_child_layout(child(), rect, ctx); }
  void place(const UiWidgetRect& place, UiContextData& ctx) override {
    C& c = child();
    place_self(place, ctx);
    const Rect& r = place.reactive;
    const Size size{r.right - r.left, r.bottom - r.top};
    const std::optional<Size> before = std::exchange(st.last_size, size);
    if (!before || responsive_detail::size_differs(*before, size)) make_pending();
    visit_child_place(c, place, ctx);
  }
  void render(UiContextData& ctx) override { visit_child_render(child(), ctx); }
  void broadcast_message(AnyRef message) override { child().broadcast_message(message); }

  void on_update(UiWidgetAncestors& ancestors, UiContext& ctx) override {
    if (!std::exchange(st.callback, false)) return;
    call(ancestors, ctx);
  }
  WidgetEventControl on_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors, UiContext& ctx) override {
    if (event.item.get<WidgetEventKind::Resized>()) call(ancestors, ctx);
    return WidgetEventControl::proceed(std::move(event));
  }

 private:
  C& child() {
    if (!props.child) responsive_detail::missing_child();
    return *props.child;
  }
  void make_pending() {
    st.callback = true;
    node.request_update();
  }
  // The callback is out of the props while it runs, so that it may install another (which then stays).
  void call(UiWidgetAncestors& ancestors, UiContext& ctx) {
    auto callback = std::exchange(props.callback, nullptr);
    if (!callback) return;
    const bool changed = callback(*this, ancestors, ctx);
    if (!props.callback) props.callback = std::move(callback);
    if (changed) node.mark_dirty(true);
  }

  responsive_detail::OwnedChild<C> list_{props.child};
};

// The dialog's padding callback: 8 above and below, 12 at the sides when `wide` or the window is at least 480
// wide, else 0. Marks the wrapper itself when the padding changes and answers false.
std::function<bool(Responsive<StyledBoxRaw>&, UiWidgetAncestors&, UiContext&)> dialog_padding_callback(bool wide);

}  // namespace kgui
