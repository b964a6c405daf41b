#pragma once

// LayOver: a base child that decides the size, and an over child laid out inside the base's placed
// rectangle and drawn on top of it (a row's hover controls, a dialog's top layer).
//
//   LayOver row(LayOverProps{.base = std::move(scene_row), .over = std::move(buttons)});
//
// The over child is measured with the base's rectangle as its limits and laid out at its measured size from
// the rectangle's top-left: it is never stretched. Without a base the over child stands alone, as if it were
// the base; with neither child the box measures all zero and lays out to its input.

#include <string>

#include "kgui/ui/ui_widget/size_rules.h"
#include "kgui/ui/ui_widget/ui_widget.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"

namespace kgui {

// Measures `widget` with `rect` as its limits, lays it out at its measured size (each axis ascending) and
// places it there.
void lay_widget_into(UiWidget& widget, const Rect& rect, UiContextData& ctx);

struct LayOverProps {
  UiWidgetBox base;
  UiWidgetBox over;
};

class LayOver final : public UiWidget {
 public:
  explicit LayOver(LayOverProps props);
  LayOver(LayOver&&) = delete;

  UiNode node = UiNode::create();
  LayOverProps props;

  std::string debug() const override;
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  // The present children, base first.
  UiWidgetList& children() override { return list_; }

  void prepare(UiContextData& ctx) override;
  void size_rules(UiContextMeta& meta, SizeRuleSink& sink) override;
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override;
  RectPair layout(Rect rect, UiContextData& ctx) override;
  void place(const UiWidgetRect& place, UiContextData& ctx) override;
  void render(UiContextData& ctx) override;
  void broadcast_message(AnyRef message) override;

 private:
  // The child that decides the size: the base, else the over child, else none.
  UiWidget* sizing();
  UiWidget* base() { return props.base ? &props.base.held() : nullptr; }
  UiWidget* over() { return props.over ? &props.over.held() : nullptr; }

  class Children final : public ChildRecord {
   public:
    explicit Children(LayOverProps& props) : props_(props) {}

   protected:
    size_t field_count() const override { return 2; }
    UiWidget* field(size_t k) const override {
      UiWidgetBox& b = k == 0 ? props_.base : props_.over;
      return b ? &b.held() : nullptr;
    }
    const char* field_name(size_t k) const override { return k == 0 ? "base" : "over"; }

   private:
    LayOverProps& props_;
  };
  Children list_{props};
};

}  // namespace kgui
