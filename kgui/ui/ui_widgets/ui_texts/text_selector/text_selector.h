#pragma once

// TextSelector: the overlay an owner of selectable text shows while the user adjusts a selection by touch: the
// options bar (child 0) and two drag handles (children 1 and 2). It covers the whole window in a render row of
// its own above the owner's content, so a tap anywhere outside the bar and the handles reaches it and dismisses
// the selection.
//
//   TextSelector sel(TextSelectorProps{}, my_tys);   // my_tys: the owner's binding (selector_event.h)
//   sel.parts.handles[0].st.hited = caret_box_of_start;   // the owner writes both handles when the selection moves
//   visit_child_place(sel, {}, ctx);                      // after the owner's own content, while shown
//   visit_child_render(sel, ctx);
//
// The owner decides when it is shown, lists it as a child only then, and applies what the binding receives
// (`SelectorEvent`). While a handle is dragged the bar is neither placed, hit nor drawn. Main thread only.

#include <string>

#include "kgui/ui/ui_widget/ui_widget.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"
#include "kgui/ui/ui_widgets/ui_texts/text_selector/selector_event.h"
#include "kgui/ui/ui_widgets/ui_texts/text_selector/selector_handle.h"
#include "kgui/ui/ui_widgets/ui_texts/text_selector/selector_options.h"

namespace kgui {

// The selector's own rectangle: the window, ending at the top of a bottom obstruction (an on-screen keyboard)
// whose bottom lies within 5 units of the window's bottom.
Rect selector_window_rect(const UiContextMeta& meta);

struct TextSelectorProps {
  Rect vis_area;     // the owner's visible area
  Rect select_area;  // the selection's area
};

// The selector's three children: the bar, then the two handles.
class SelectorParts final : public UiWidgetList {
 public:
  explicit SelectorParts(const TextSelectorTys& tys) : options(tys.default_options()) {}
  std::string debug() const override;
  std::optional<AnyRef> as_any() override { return AnyRef::of(*this); }
  size_t len() const override { return 3; }
  UiWidget& get_mut(size_t i) override;

  SelectorOptions options;
  SelectorHandle handles[2];
};

class TextSelector final : public UiWidget {
 public:
  TextSelector(TextSelectorProps props, const TextSelectorTys& tys);

  UiNode node = UiNode::create();
  TextSelectorProps props;
  const TextSelectorTys* tys;
  SelectorParts parts;

  bool dragging() const { return parts.handles[0].st.drag_start || parts.handles[1].st.drag_start; }
  // Gives the handles the caret boxes of the selection's two ends, each to the handle whose bottom centre moves
  // least (a tie, within 0.0001, keeps the current assignment), so a dragged handle keeps following the pointer
  // when it crosses the other end.
  void set_handle_boxes(Rect a, Rect b);
  // One step of a handle's drag to pointer position `p`: the handle's point follows the pointer from where the
  // drag started, and the owner hears where both handles now point.
  void drag_handle(SelectorHandle& handle, bool ended, UiWidgetAncestors& ancestors, UiContext& ctx, Offset p);

  std::string debug() const override;
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return parts; }
  void prepare(UiContextData& ctx) override;
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override;
  RectPair layout(Rect rect, UiContextData& ctx) override { return {}; }
  // Opens the overlay row, covers the window, places the bar (unless a handle is dragged) and the handles.
  void place(const UiWidgetRect& place, UiContextData& ctx) override;
  void render(UiContextData& ctx) override;
  // A tap dismisses; every event is consumed.
  WidgetEventControl on_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors, UiContext& ctx) override;
  void broadcast_message(AnyRef message) override { parts.options.broadcast_message(message); }

 private:
  // Runs `body` in a fresh row drawn after the current one, then makes the current row current again.
  template <class F>
  void in_overlay_row(UiContextData& ctx, F&& body);
};

// The selector among the nearest ancestor of one of its parts; a part placed anywhere else is a broken invariant
// and stops the program.
TextSelector& selector_of(UiWidgetAncestors& ancestors);

}  // namespace kgui
