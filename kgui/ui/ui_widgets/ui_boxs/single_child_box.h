#pragma once

// SingleChildBox: the base of the boxes that hold at most one child and carry each pass to it. A derived box
// overrides only the passes it changes; the rest forward as every single-child wrapper does: save the
// push-log length, apply the child's context with the pass's phase, call the child's wrapper, pop back.
//
//   struct MyBoxProps { float pad = 0; UiWidgetBox child; };   // an empty UiWidgetBox: no child
//   class MyBox final : public SingleChildBox<MyBoxProps> { ... };
//
// Without a child: no rules, measure {pos, 0, 0}, layout {R, R}, place only the node, render nothing.
// The child list refers to `props.child` in place, so a box is not movable once made.

#include <string>
#include <utility>

#include <fmt/format.h>

#include "kgui/ui/ui_widget/size_rules.h"
#include "kgui/ui/ui_widget/ui_widget.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"

namespace kgui {

// The list of an optional boxed child held elsewhere: 0 or 1 entries.
class BoxSlot final : public UiWidgetList {
 public:
  explicit BoxSlot(UiWidgetBox& child) : child_(child) {}
  std::string debug() const override { return child_ ? fmt::format("Some({})", child_.debug()) : "None"; }
  std::optional<AnyRef> as_any() override {
    if (!child_) return std::nullopt;
    return child_.as_any();
  }
  size_t len() const override { return child_ ? 1 : 0; }
  UiWidget& get_mut(size_t i) override {
    if (i >= len()) out_of_range(i, len());
    return child_.held();
  }

 private:
  UiWidgetBox& child_;
};

template <class Props>
class SingleChildBox : public UiWidget {
 public:
  explicit SingleChildBox(Props props) : props(std::move(props)) {
    node.cell().status.fetch_or(UiNodeStatus::DIRTY | UiNodeStatus::TREE_CHANGED);
  }
  SingleChildBox(SingleChildBox&&) = delete;

  UiNode node = UiNode::create();
  Props props;

  const UiNode& ui_node() const override { return node; }
  UiWidgetList& children() override { return slot_; }
  // The child, or null.
  UiWidget* child() { return props.child ? &props.child.held() : nullptr; }

  void prepare(UiContextData& ctx) override {
    if (UiWidget* c = child()) visit_child_prepare(*c, ctx);
  }
  void size_rules(UiContextMeta& meta, SizeRuleSink& sink) override {
    if (UiWidget* c = child()) c->size_rules(meta, sink);
  }
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override {
    if (UiWidget* c = child()) return visit_child_measure(*c, limits, meta);
    return UiLayoutInfo{limits.pos, 0, 0};
  }
  RectPair layout(Rect rect, UiContextData& ctx) override {
    if (UiWidget* c = child()) return visit_child_layout(*c, rect, ctx);
    return RectPair{rect, rect};
  }
  void place(const UiWidgetRect& place, UiContextData& ctx) override {
    place_self(place, ctx);
    if (UiWidget* c = child()) visit_child_place(*c, place, ctx);
  }
  void render(UiContextData& ctx) override {
    if (UiWidget* c = child()) visit_child_render(*c, ctx);
  }
  void broadcast_message(AnyRef message) override {
    if (UiWidget* c = child()) c->broadcast_message(message);
  }

 protected:
  std::string child_debug() const { return slot_.debug(); }

 private:
  BoxSlot slot_{props.child};
};

}  // namespace kgui
