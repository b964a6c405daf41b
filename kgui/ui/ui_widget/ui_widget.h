#pragma once

// UiWidget: the interface every widget implements, and the pass wrappers that scope context values.
//
// Each frame a window walks its tree in five passes, started at the root: prepare_wrapper, measure_limited,
// layout_wrapper, place_wrapper, render_wrapper. Between frames the status pass calls on_attached and
// on_update, and event delivery calls on_event and on_animation_frame (status_manager.h), each only for
// widgets whose node registered the matching interest.
//
// Scoping. Every pass goes through its wrapper: save the push-log length, apply the widget's own context with
// the pass's phase, run the body, pop back. A container visits a child by the same three steps around the
// child's wrapper (`visit_child_*` below), so a value a widget pushes is seen by its body and descendants and
// by nothing after it:
//
//   void MyRow::prepare(UiContextData& ctx) {
//     for (size_t i = 0; i < list_.len(); ++i) visit_child_prepare(list_.get_mut(i), ctx);
//   }
//
// A minimal leaf implements debug, ui_node, as_any, children (`no_children()`), measure and place
// (`place_self`). Widgets are main-thread objects; their nodes are the only part other threads touch.

#include <cstdint>
#include <string>
#include <string_view>

#include "kgui/ui/ui_context/ui_context_data.h"
#include "kgui/ui/ui_node/ui_node.h"
#include "kgui/ui/ui_widget/type_id.h"
#include "kgui/ui/ui_widget/ui_layout.h"
#include "kgui/ui/widget_event.h"

namespace kgui {

class UiWidgetList;
class SelectableText;

// Which pass applies a context.
enum class ContextPhase : uint8_t {
  Prepare = 0,
  Measure = 1,  // measuring and placing
  Layout = 2,
  SelectRegion = 3,
  Render = 5,
  Event = 6,  // event, update and animation-frame handling
};

class UiWidget {
 public:
  UiWidget() = default;
  UiWidget(UiWidget&&) = default;
  UiWidget& operator=(UiWidget&&) = default;
  virtual ~UiWidget() = default;

  // The widget's type name and fields.
  virtual std::string debug() const = 0;
  virtual const UiNode& ui_node() const = 0;
  virtual AnyRef as_any() = 0;
  virtual std::string_view widget_name() const { return "widget name hidden in release mode"; }

  virtual bool is_select_region() const { return false; }
  virtual SelectableText* as_selectable_text() { return nullptr; }
  virtual void on_attached(UiContext& ctx) {}
  virtual void apply_context(UiContextMeta& meta, ContextPhase phase) {}
  virtual UiWidgetList& children() = 0;
  // 0 none, 1 horizontal (row), 2 vertical (column).
  virtual uint8_t flex_axis() const { return 0; }

  virtual void prepare_wrapper(UiContextData& ctx);
  virtual void prepare(UiContextData& ctx) {}
  virtual void size_rules(UiContextMeta& meta, SizeRuleSink& sink) {}
  virtual UiLayoutInfo measure_wrapper(UiLayoutInfo limits, UiContextMeta& meta);
  virtual UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) = 0;
  // Applies the widget's own size rules to `limits` (LimitsSink), then measures with them.
  virtual UiLayoutInfo measure_limited(UiLayoutInfo& limits, UiContextMeta& meta);
  virtual RectPair layout_wrapper(Rect rect, UiContextData& ctx);
  virtual RectPair layout(Rect rect, UiContextData& ctx) { return RectPair{rect, rect}; }
  RectPair rect_pair(Rect rect) const { return RectPair{rect, rect}; }
  virtual void place_wrapper(const UiWidgetRect& place, UiContextData& ctx);
  // A leaf places itself; a container places itself and then its children.
  virtual void place(const UiWidgetRect& place, UiContextData& ctx) = 0;
  // Stores the placement in the node and registers its hit rectangle when the node's interest asks for one.
  virtual void place_self(const UiWidgetRect& place, UiContextData& ctx);
  virtual void render_wrapper(UiContextData& ctx);
  virtual void render(UiContextData& ctx) {}

  virtual void on_update(UiWidgetAncestors& ancestors, UiContext& ctx) {}
  // Reached only with the node's interest in the event's kind; the default stops the program.
  virtual WidgetEventControl on_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors, UiContext& ctx);
  // Reached only with ANIMATION_FRAMES interest; the default stops the program.
  virtual void on_animation_frame(uint64_t now_us, UiWidgetAncestors& ancestors, UiContext& ctx);
  virtual void on_message(AnyRef message) {}
  // Delivers `message` to the widget and its descendants; containers forward it to each child in order.
  virtual void broadcast_message(AnyRef message) {}
};

// The node update that ends (or starts) every place body: under the node's lock, the current layer and row,
// the frame's place stamp and `place` go into the node, and the reactive rectangle becomes a hit rectangle of
// that row when the node's own interest asks for hits (UiNodeInterest::HIT).
void register_placement(const UiNode& node, const UiWidgetRect& place, UiContextData& ctx);

// The container convention: save the push-log length, apply the child's context with the pass's phase, call
// the child's wrapper, pop back.
void visit_child_prepare(UiWidget& child, UiContextData& ctx);
UiLayoutInfo visit_child_measure(UiWidget& child, UiLayoutInfo limits, UiContextMeta& meta);
// Measures a child through its measure_limited (its rules narrow `limits` in place), then pops back.
UiLayoutInfo visit_child_measure_limited(UiWidget& child, UiLayoutInfo& limits, UiContextMeta& meta);
RectPair visit_child_layout(UiWidget& child, Rect rect, UiContextData& ctx);
void visit_child_place(UiWidget& child, const UiWidgetRect& place, UiContextData& ctx);
void visit_child_render(UiWidget& child, UiContextData& ctx);

}  // namespace kgui
