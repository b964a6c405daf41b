#pragma once

// Placing widgets relative to another, outside flex layout:
// - RelativeTo: a content widget that decides the size, and relative children, each placed where a function
//   of the content's placed rectangle and the context puts it (a dialog's close button beside its card);
// - RelativeBox: one optional child sized through a caller's measure hook (a width rule, content_width.h),
//   with an optional hook called after the child was placed.
//
//   std::vector<std::unique_ptr<RelativeToChild>> extra;
//   extra.push_back(std::make_unique<RelativeToOfFn>(std::move(close_button), close_button_rect));
//   auto card = UiWidgetBox::make<RelativeTo>(RelativeToProps{std::move(content), std::move(extra)});
//
// Relative children take no part in sizing: a RelativeTo measures, reports rules and lays out as its
// content. Its children are the content (index 0), then each relative child's widget in order. Main thread
// only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kgui/ui/ui_widget/size_rules.h"
#include "kgui/ui/ui_widgets/ui_boxs/single_child_box.h"

namespace kgui {

// A widget placed by a function of where its RelativeTo was placed.
class RelativeToChild {
 public:
  virtual ~RelativeToChild() = default;
  virtual std::string debug() const = 0;
  virtual UiWidget& widget() = 0;
  // The rectangle for the widget, from the RelativeTo's placement and the context.
  virtual Rect rect(const UiWidgetRect& placed, const UiContextMeta& meta) = 0;
  // Lays the widget out in `rect` and places it there.
  virtual void place(Rect rect, UiContextData& ctx) = 0;
};

// A relative child made of a widget and a rectangle function; the widget is measured with the rectangle as
// its limits and placed at its measured size (lay_widget_into).
class RelativeToOfFn final : public RelativeToChild {
 public:
  using RectFn = std::function<Rect(const UiWidgetRect& placed, const UiContextMeta& meta)>;
  RelativeToOfFn(UiWidgetBox widget, RectFn fn) : widget_(std::move(widget)), fn_(std::move(fn)) {}

  std::string debug() const override;
  UiWidget& widget() override { return widget_; }
  Rect rect(const UiWidgetRect& placed, const UiContextMeta& meta) override { return fn_(placed, meta); }
  void place(Rect rect, UiContextData& ctx) override;

 private:
  UiWidgetBox widget_;
  RectFn fn_;
};

struct RelativeToProps {
  UiWidgetBox content;
  std::vector<std::unique_ptr<RelativeToChild>> children;
};

class RelativeTo final : public UiWidget {
 public:
  explicit RelativeTo(RelativeToProps props);
  RelativeTo(RelativeTo&&) = delete;

  UiNode node = UiNode::create();
  RelativeToProps props;

  std::string debug() const override;
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return list_; }
  void prepare(UiContextData& ctx) override;
  void size_rules(UiContextMeta& meta, SizeRuleSink& sink) override { props.content.size_rules(meta, sink); }
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override;
  UiLayoutInfo measure_limited(UiLayoutInfo& limits, UiContextMeta& meta) override;
  RectPair layout(Rect rect, UiContextData& ctx) override;
  void place(const UiWidgetRect& place, UiContextData& ctx) override;
  void render(UiContextData& ctx) override;
  void broadcast_message(AnyRef message) override;

 private:
  // The content, then each relative child's widget.
  class AsWidgetList final : public UiWidgetList {
   public:
    explicit AsWidgetList(RelativeToProps& props) : props_(props) {}
    std::string debug() const override;
    std::optional<AnyRef> as_any() override { return std::nullopt; }
    size_t len() const override { return 1 + props_.children.size(); }
    UiWidget& get_mut(size_t i) override;

   private:
    RelativeToProps& props_;
  };
  AsWidgetList list_{props};
};

// (the child, the offered limits, the context) -> the limits the child is measured with.
using RelativeBoxSize = std::function<UiLayoutInfo(UiWidget& child, UiLayoutInfo offered, const UiContextMeta& meta)>;
// (the child, where it was placed, the context), after each placement.
using RelativeBoxOnLayouted = std::function<void(UiWidget& child, const UiWidgetRect& placed, UiContextData& ctx)>;

struct RelativeBoxProps {
  UiWidgetBox child;
  RelativeBoxSize size;
  RelativeBoxOnLayouted on_layouted;
};

class RelativeBox final : public SingleChildBox<RelativeBoxProps> {
 public:
  using SingleChildBox::SingleChildBox;

  std::string debug() const override;
  AnyRef as_any() override { return AnyRef::of(*this); }
  void size_rules(UiContextMeta&, SizeRuleSink&) override {}
  // All zero without a child. With a `size` hook, the child is measured with the rectangle R the hook makes
  // of the limits and gets R's width and, at most, R's height (a child that cannot shrink to it is cut); the
  // box takes the whole width offered (R's right end when that is unbounded) and the child's height. Its
  // layout asks the hook again for the rectangle it is given and lays the child out there at its measured
  // height: a card sized by a width rule gets the rule's width, centred where the rule puts it (the rule's
  // height is only what the child may take when measured). Without a hook, the child measured with
  // the limits and laid out in the box's rectangle. No rules apply.
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override;
  UiLayoutInfo measure_limited(UiLayoutInfo& limits, UiContextMeta& meta) override { return measure(limits, meta); }
  RectPair layout(Rect rect, UiContextData& ctx) override;
  // The child is placed where its layout put it, then `on_layouted` runs with that placement.
  void place(const UiWidgetRect& place, UiContextData& ctx) override;

 private:
  float child_height_ = 0;  // from the last measure, at most R's height
  RectPair child_rects_;
};

// Where a dialog puts its close button (a square of side 24): 12 right of the content's right edge and 12
// above its top, kept 12 inside the safe rectangle; where both bounds of an axis cannot hold, the far one
// wins.
Rect close_button_rect(const UiWidgetRect& placed, const UiContextMeta& meta);

}  // namespace kgui
