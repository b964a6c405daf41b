#pragma once

// ScrollBox: the one scrolling container. It shows one child through a viewport along one axis and moves it
// by the wheel (smoothed, the part past an end passed on to the ancestors), by the end of a trackpad scroll
// (inertia), by touch drags with elastic overscroll when `overscroll` is set, by dragging the scroll bar
// thumb, by Home and End, and by reveal requests (`NodeRequest`) from descendants. A scroll bar is drawn while the
// content overflows.
//
//   ScrollBoxProps props;
//   props.child = std::move(column);
//   props.on_scroll = [](ScrollCause cause, ScrollBoxV& box, UiWidgetAncestors&, UiContext&) { ... };
//   UiWidgetBox list = ScrollBoxV::new_boxed(std::move(props));
//
// Generic over the axis (UiAxisVertical scrolls along y with the bar at the right edge, UiAxisHorizontal
// along x with the bar at the bottom); the code is written along y and transposes rectangles for x.
//
// Motion: the physics live in `st.scroll` (ScrollMomentum); the box feeds it from events and advances it on
// animation frames, which it keeps for 200 ms after every motion so that the texts inside, told through the
// context's `in_motion` flag, settle before they snap to pixels again.
//
// Callbacks: `on_scroll` is called from the status pass (on_update), once per cause collected since the last
// call, in cause order. It is taken out of the box while it runs; a callback that installs a new one keeps
// the new one.
//
// Reveal requests move their rectangle by what the box actually scrolled, so an outer box that gets the
// request on learns where the rectangle really is.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "kgui/ui/ui_physics/scroll_momentum.h"
#include "kgui/ui/ui_widget/ui_widget.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"
#include "kgui/ui/ui_widgets/layout_containers/flex_container.h"

namespace kgui {

enum class ScrollCause : uint8_t { Motion = 0, ThumbDrag = 1, Reveal = 2, Key = 3, Clamp = 4 };

template <class Axis>
class ScrollBox;

template <class Axis>
struct ScrollBoxPropsOf {
  UiWidgetBox child;  // an EmptyBox when left empty
  std::function<void(ScrollCause, ScrollBox<Axis>&, UiWidgetAncestors&, UiContext&)> on_scroll;
  // Provide a ScrollInherited with the box's extent to the descendants.
  bool inherit = false;
  bool no_select_region = false;
  // Measure the child with the box's own main limit instead of an unbounded one.
  bool pass_lay_lmt = false;
  // Axes (Axes::HORIZONTAL, Axes::VERTICAL) on which the box takes the whole finite limit it is offered.
  uint8_t expand = 0;
  // Keep the view at the end while the content grows.
  bool stick_to_end = false;
  // true: touch drags rubber-band past the ends and bounce back. Unset or false: clamp at the ends.
  std::optional<bool> overscroll;
  bool hide_scroll_bar = false;
  bool render_no_scissor = false;
};

struct ScrollDragState {
  Offset drag_start;
  float start_scroll = 0;
  Offset last_pos;
  bool in_drag = false;  // a thumb drag
};

template <class Axis>
class ScrollBox final : public UiWidget {
 public:
  using Props = ScrollBoxPropsOf<Axis>;

  explicit ScrollBox(Props props);
  ScrollBox(ScrollBox&&) = delete;
  static UiWidgetBox new_boxed(Props props) { return UiWidgetBox::make<ScrollBox>(std::move(props)); }

  struct State {
    bool end_sticking = false;
    uint8_t anime_tick = 0;    // 0x1 while a motion runs
    uint8_t scroll_cause = 0;  // pending causes, bit 1 << cause
    float scroll_pos = 0;
    float scroll_len = 0;
    Size box_size;
    RectPair child_rects;
    ScrollDragState drag;
    Rect thumb_rect;  // all zero while no bar is shown
    ScrollMomentum scroll;
    uint64_t anime_tick_last_set = 0;
    // With `inherit`: the extent last handed to the descendants, provided again in every pass so that place
    // and event handling see what measure and layout found.
    UiLayoutInfo inherited;
  };

  UiNode node = UiNode::create();
  Props props;
  State st;

  // The child (index 0 of the children: the select region around the given child unless `no_select_region`)
  // and the bare node standing for the bar (index 1).
  UiWidget& child() { return kids_.items[0]; }
  const UiNode& scroll_bar() const { return kids_.items[1].ui_node(); }

  std::string debug() const override;
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return kids_; }
  void apply_context(UiContextMeta& meta, ContextPhase phase) override;

  void prepare(UiContextData& ctx) override;
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override;
  RectPair layout(Rect rect, UiContextData& ctx) override;
  void place(const UiWidgetRect& place, UiContextData& ctx) override;
  void render(UiContextData& ctx) override;
  void broadcast_message(AnyRef message) override { child().broadcast_message(message); }

  void on_update(UiWidgetAncestors& ancestors, UiContext& ctx) override;
  WidgetEventControl on_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors, UiContext& ctx) override;
  void on_animation_frame(uint64_t now_us, UiWidgetAncestors& ancestors, UiContext& ctx) override;

  // The largest in-range scroll position for the viewport as last placed.
  float max_scroll() const;
  // Clears every running motion: fling, drag, bounce, wheel and drag smoothing.
  void stop_all_motion();

 private:
  // Asks for the layout that moves the content: on the bar's node, so that the box's own word stays clear and
  // the content, to which the box provides nothing new, is taken as unchanged where it did not change.
  void mark_moved();
  // Sets the position, marks the box for layout (mark_moved) and records `cause` (when a callback listens); false when
  // the position was already `to`.
  bool scroll_to(float to, std::optional<ScrollCause> cause);
  void request_frames(uint64_t now);
  // Ends a motion: frames go on for the 200 ms tail.
  void end_motion(uint64_t now);
  // Runs `visit` with the context's in_motion flag telling whether this box is animating.
  template <class F>
  auto with_motion_flag(UiContextMeta& meta, F&& visit);
  // The node's rectangle as last placed, along y.
  Rect node_rect() const;
  void move_thumb(float y);
  WidgetEventControl on_gesture(BoxedWidgetEvent event, uint64_t now);

  ArrayChildren<2> kids_;
};

using ScrollBoxV = ScrollBox<UiAxisVertical>;
using ScrollBoxH = ScrollBox<UiAxisHorizontal>;
using ScrollBoxProps = ScrollBoxPropsOf<UiAxisVertical>;

extern template class ScrollBox<UiAxisVertical>;
extern template class ScrollBox<UiAxisHorizontal>;

}  // namespace kgui
