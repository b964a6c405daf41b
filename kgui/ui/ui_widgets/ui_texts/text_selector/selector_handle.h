#pragma once

// SelectorHandle: one end of a text selection while its TextSelector is shown: a stem along the caret line and a
// 24-unit knob with rounded corners below the line (above it when the visible area has no room below). Dragging
// the knob moves `hited_bottom_center` with the pointer and tells the selector's owner where both handles point;
// the owner re-selects and writes the handles' caret rectangles again (`hited`), which the stem and knob follow.
//
// A handle is only ever placed and rendered by its selector (never measured or laid out) and is the selector's
// second or third child. Main thread only.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kgui/ui/ui_widget/ui_widget.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"

namespace kgui {

inline constexpr float kKnobHalf = 12.0f;
// A handle point sent to the owner lies this far below the caret line's bottom, inside the line's next pixel
// row rather than on the boundary between two lines.
inline constexpr float kHandleNudgeY = 0.0001f;

// The knob's centre for a caret rectangle: below the line when 36 units fit above the visible area's limit
// (the safe area, 6 units in from its bottom), else above it.
Offset knob_center(Rect hited, const UiContextMeta& meta);

class SelectorHandle final : public UiWidget {
 public:
  SelectorHandle();

  UiNode node = UiNode::create();
  struct State {
    // While dragged: the pointer and the bottom centre of `hited` at the drag's start.
    std::optional<std::pair<Offset, Offset>> drag_start;
    Offset hited_bottom_center;
    Rect hited;
    std::vector<Vec2> vertexs;  // the knob, kept while it does not move
  } st;

  std::string debug() const override;
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return no_children(); }
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override;
  RectPair layout(Rect rect, UiContextData& ctx) override;
  // Places the knob where `hited` puts it; the rectangle handed in is ignored.
  void place(const UiWidgetRect& place, UiContextData& ctx) override;
  void render(UiContextData& ctx) override;
  // Drags of the knob; every event is consumed.
  WidgetEventControl on_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors, UiContext& ctx) override;
};

}  // namespace kgui
