/*
 * Moves one child under a viewport along a single axis, with the arithmetic done along y and
 * transposed at the edges for the horizontal form. Events and animation frames change
 * st.scroll_pos; a change marks the bar's node dirty, and the following layout shifts the child by
 * that position. Measure has to run first, because it sets st.scroll_len and st.box_size, which
 * later passes compare to decide whether the content overflows. Placement then stores the thumb
 * rectangle that gestures are tested against. Wheel, fling, touch and bounce share one
 * ScrollMomentum, so code that sets a position outright also ends the running motion.
 */
#include "kgui/ui/ui_widgets/scroll_containers/scroll_box.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "kgui/app_event/recognized_gesture.h"
#include "kgui/text/text_edit_ev_manager/text_edit_ev_manager.h"
#include "kgui/timer/ui_timer.h"
#include "kgui/ui/ui_context/context_values.h"
#include "kgui/ui/ui_context/hit_rects.h"
#include "kgui/ui/ui_styles/scrollbar_style.h"
#include "kgui/ui/ui_widget/empty_box.h"
#include "kgui/ui/ui_widget/size_rules.h"
#include "kgui/ui/ui_widgets/ui_boxs/on_event_child.h"
#include "kgui/ui/ui_widgets/ui_texts/select_region.h"
#include "klib/macros/fatal.h"

namespace kgui {
namespace {

constexpr uint8_t kMoving = 0x1;
constexpr uint64_t kFrameTailUs = 200'000;
constexpr uint64_t kMaxWheelIntervalUs = 120'000;
// A trackpad scroll that ends slower than this starts no fling: 200 becomes 0, while 250 or -300
// is kept.
constexpr float kMinWheelEndSpeed = 250;
// Slack for comparing lengths and positions, so that rounding neither shows a bar nor breaks
// sticking to the end.
constexpr float kTolerance = 0.2f;

// The box works along y; the horizontal form exchanges x and y on the way in and out.
template <class Axis>
struct Along {
  // Each conversion is its own inverse on rectangles and layout infos, so the same call takes
  // values into the y form and back out. Offsets are built with the cross part first: for the
  // horizontal form offset(3, 10) gives x 10 and y 3.
  static constexpr bool kH = Axis::kHorizontal;
  static Rect rect(Rect r) { return kH ? transposed(r) : r; }
  static UiLayoutInfo info(UiLayoutInfo i) { return kH ? UiLayoutInfo{{i.pos.y, i.pos.x}, i.height, i.width} : i; }
  static float main(PointF p) { return kH ? p.x : p.y; }
  static float main(Offset o) { return kH ? o.x : o.y; }
  static float cross(Offset o) { return kH ? o.y : o.x; }
  static Offset offset(float cross, float main) { return kH ? Offset{main, cross} : Offset{cross, main}; }
  static Offset point(PointF p) { return Offset{p.x, p.y}; }
};

// Touching edges count as inside, so a rectangle equal to the outer one is within it.
bool within(Rect inner, Rect outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

}  // namespace

template <class Axis>
ScrollBox<Axis>::ScrollBox(Props p) : props(std::move(p)) {
  node.cell().status.fetch_or(UiNodeStatus::DIRTY | UiNodeStatus::TREE_CHANGED);
  UiWidgetBox child = props.child ? std::move(props.child) : EmptyBox::new_widget_ref();
  // The select region wraps the child before it is stored, so child() returns the wrapper and not
  // the widget from the props unless no_select_region is set.
  kids_.items[0] = props.no_select_region ? std::move(child) : in_select_region(std::move(child));
  node.add_interest(UiNodeInterest::POINTER | UiNodeInterest::KEYS | UiNodeInterest::REQUESTS);
  const bool overscroll = props.overscroll.value_or(false);
  node.set_touch_flags(overscroll ? 16 : Axis::kHorizontal ? 4 : 8);
  // This child is not visited by the passes below; it only lends its node to the bar, which needs
  // a place of its own to receive gestures and to carry the dirty mark.
  kids_.items[1] = UiWidgetBox::make<OnEventChild>();
  kids_.items[1].ui_node().add_interest(UiNodeInterest::GESTURES);
  st.scroll = ScrollMomentum(overscroll ? ScrollMomentum::Overflow::Bounce : ScrollMomentum::Overflow::PassThrough);
  // Starts as sticking, so the first content that overflows is already shown from its end.
  st.end_sticking = props.stick_to_end;
}

template <class Axis>
std::string ScrollBox<Axis>::debug() const {
  return fmt::format(
      "ScrollBox {{ ui_node: UiNode({:#x}), horizontal: {}, child: {}, scroll_pos: {}, scroll_len: {}, "
      "end_sticking: {}, scroll: {} }}",
      node.id(), Axis::kHorizontal, kids_.items[0].debug(), st.scroll_pos, st.scroll_len, st.end_sticking,
      st.scroll.debug());
}

template <class Axis>
void ScrollBox<Axis>::apply_context(UiContextMeta& meta, ContextPhase phase) {
  // st.inherited still holds the extent of the previous pass here; measure and layout overwrite
  // both the provided value and the stored copy once they know the new one.
  if (props.inherit && phase != ContextPhase::Render) meta.provide(ScrollInherited{st.inherited});
}

template <class Axis>
template <class F>
auto ScrollBox<Axis>::with_motion_flag(UiContextMeta& meta, F&& visit) {
  // The flag follows the frame interest and not kMoving, so it stays set through the tail after a
  // motion. Restoring it in a destructor covers every way out of visit and keeps this box's state
  // from reaching its siblings.
  const bool saved = std::exchange(meta.in_motion, (node.interest() & UiNodeInterest::ANIMATION_FRAMES) != 0);
  struct Restore {
    UiContextMeta& meta;
    bool saved;
    ~Restore() { meta.in_motion = saved; }
  } restore{meta, saved};
  return visit();
}

template <class Axis>
Rect ScrollBox<Axis>::node_rect() const {
  CellLock lock(node.cell());
  return Along<Axis>::rect(node.cell().rect.reactive);
}

template <class Axis>
float ScrollBox<Axis>::max_scroll() const {
  // Uses the extent of the last placement, which during layout is still the old one. Content of
  // 1000 in a box of 400 gives 600; content shorter than the box gives 0.
  const Rect r = node_rect();
  return std::max(st.scroll_len - (r.bottom - r.top), 0.0f);
}

template <class Axis>
void ScrollBox<Axis>::stop_all_motion() {
  // Leaves st.anime_tick alone; end_motion is the call that also starts the frame tail.
  ScrollMomentum& m = st.scroll;
  m.drag_tracker.clear();
  m.inertia = {};
  m.dragging = false;
  m.bouncing = false;
  m.stretch_input = 0;
  m.stretch_v = 0;
  m.wheel = {};
  m.drag = {};
}

template <class Axis>
bool ScrollBox<Axis>::scroll_to(float to, std::optional<ScrollCause> cause) {
  // Returning before a cause is recorded means a request that moves nothing never reaches
  // on_scroll.
  if (to == st.scroll_pos) return false;
  st.scroll_pos = to;
  mark_moved();
  if (cause && props.on_scroll) {
    // Causes are merged as bits until the next on_update, so ten wheel frames in between lead to
    // one Motion call. Key, with value 3, sets 0x8.
    st.scroll_cause |= static_cast<uint8_t>(1u << static_cast<uint8_t>(*cause));
    node.request_update();
  }
  return true;
}

template <class Axis>
void ScrollBox<Axis>::mark_moved() {
  scroll_bar().mark_dirty(false);
}

template <class Axis>
void ScrollBox<Axis>::request_frames(uint64_t now) {
  st.anime_tick |= kMoving;
  st.anime_tick_last_set = now;
  node.add_interest(UiNodeInterest::ANIMATION_FRAMES);
}

template <class Axis>
void ScrollBox<Axis>::end_motion(uint64_t now) {
  // Does not add the frame interest. Callers that may start from rest add it themselves, otherwise
  // no frame would arrive to finish the tail.
  stop_all_motion();
  st.anime_tick &= ~kMoving;
  st.anime_tick_last_set = now;
}

template <class Axis>
void ScrollBox<Axis>::prepare(UiContextData& ctx) {
  with_motion_flag(ctx.meta, [&] { visit_child_prepare(child(), ctx); });
}

template <class Axis>
UiLayoutInfo ScrollBox<Axis>::measure(UiLayoutInfo limits, UiContextMeta& meta) {
  using A = Along<Axis>;
  if (props.inherit) {
    ScrollInherited* inherited = meta.find_mut<ScrollInherited>();
    if (inherited == nullptr) klib::fatal("ScrollBox: inherit is set but no ScrollInherited was provided");
    inherited->lay_info = st.inherited = limits;
  }
  const UiLayoutInfo lim = A::info(limits);
  // The child's origin is moved back by the scroll position: a box at 100 scrolled by 250 measures
  // its child at -150. Without pass_lay_lmt the child may grow freely along the main axis, which
  // is what makes overflow possible.
  const UiLayoutInfo child_lim{
      {lim.pos.x, lim.pos.y - st.scroll_pos}, lim.width, props.pass_lay_lmt ? lim.height : kUnbounded};
  const UiLayoutInfo measured =
      A::info(with_motion_flag(meta, [&] { return visit_child_measure(child(), A::info(child_lim), meta); }));
  st.scroll_len = measured.height;
  // A child that reports an infinite cross size gets the viewport's size instead, so the box
  // itself stays finite.
  float width = std::isinf(measured.width) ? (A::kH ? meta.viewport_height : meta.viewport_width) : measured.width;
  // The box shrinks to its content: under a limit of 500, content of 300 gives 300 and content of
  // 900 gives 500. A NaN limit counts as no limit.
  float height = (std::isnan(lim.height) || lim.height > measured.height) ? measured.height : lim.height;
  const uint8_t cross_axis = A::kH ? Axes::VERTICAL : Axes::HORIZONTAL;
  const uint8_t main_axis = A::kH ? Axes::HORIZONTAL : Axes::VERTICAL;
  // Only a finite limit can be filled; with an unbounded one the size found above stands.
  if ((props.expand & cross_axis) && std::isfinite(lim.width)) width = lim.width;
  if ((props.expand & main_axis) && std::isfinite(lim.height)) height = lim.height;
  // Snapping near-equal lengths keeps a rounding remainder from counting as overflow: content of
  // 400.1 in a box of 400 becomes 400, and no bar appears.
  if (std::abs(st.scroll_len - height) <= kTolerance) st.scroll_len = height;
  const UiLayoutInfo box = A::info(UiLayoutInfo{lim.pos, width, height});
  // Kept in real axes, not in the y form, so readers pick width or height by the axis.
  st.box_size = Size{box.width, box.height};
  return UiLayoutInfo{limits.pos, box.width, box.height};
}

template <class Axis>
RectPair ScrollBox<Axis>::layout(Rect rect, UiContextData& ctx) {
  using A = Along<Axis>;
  if (props.inherit) {
    ScrollInherited* inherited = ctx.meta.find_mut<ScrollInherited>();
    if (inherited == nullptr) klib::fatal("ScrollBox: inherit is set but no ScrollInherited was provided");
    inherited->lay_info = st.inherited =
        UiLayoutInfo{{rect.left, rect.top}, rect.right - rect.left, rect.bottom - rect.top};
  }
  const Rect r = A::rect(rect);
  const ScrollMomentum& m = st.scroll;
  // Only a box at rest is clamped here. A drag or bounce may hold the position past an end on
  // purpose, and clamping it would cut the elastic movement short.
  const bool settled = !m.dragging && !m.bouncing && m.inertia.speed == 0 && !m.wheel.active && !m.drag.active;
  if (st.scroll_pos > 0 && settled) {
    const Rect prev = node_rect();
    // Limits the position by the end for the old extent as well as for the new one. With content
    // of 500, an old extent of 400 and a new one of 300, the ends are 100 and 200, so a position
    // of 150 goes to 100.
    const float target = std::min({std::max(st.scroll_len - (prev.bottom - prev.top), 0.0f),
                                   std::max(st.scroll_len - (r.bottom - r.top), 0.0f), st.scroll_pos});
    if (target != st.scroll_pos) scroll_to(std::max(target, 0.0f), ScrollCause::Clamp);
  }
  // A box from 100 to 500 scrolled by 250 with content of 1000 puts the child at -150 to 850. When
  // a pull past the start makes the position negative, the child's top stops at the box's bottom
  // edge.
  const float top = std::min(r.bottom, r.top - st.scroll_pos);
  const float bottom = std::max(r.top - st.scroll_pos + st.scroll_len, top);
  const Rect child_rect = A::rect(Rect{r.left, top, r.right, bottom});
  // The content is laid out for what the box shows, unless it is drawn unclipped.
  const size_t mark = ctx.meta.push_log_len();
  if (!props.render_no_scissor) {
    const ShownArea* outer = ctx.meta.find<ShownArea>();
    // Nested boxes narrow the area step by step, so a descendant sees the part that all enclosing
    // clipped boxes leave visible.
    ctx.meta.provide(ShownArea{outer ? intersect_clip(rect, outer->rect) : rect, Axis::kHorizontal});
  }
  st.child_rects = with_motion_flag(ctx.meta, [&] { return visit_child_layout(child(), child_rect, ctx); });
  // Drops the ShownArea again, so that it holds for this child only.
  ctx.meta.truncate_provided(mark);
  return RectPair{rect, rect};
}

template <class Axis>
void ScrollBox<Axis>::place(const UiWidgetRect& place, UiContextData& ctx) {
  using A = Along<Axis>;
  // Read ahead of place_self, because the test for a changed extent needs the earlier placement.
  const Rect prev = node_rect();
  const Rect placed = A::rect(place.reactive);
  bool changed = false;
  if (props.stick_to_end && st.end_sticking) {
    const uint16_t child_status = child().ui_node().cell().any_status();
    changed = (ctx.meta.changes & kAnyChange) != 0 || (child_status & 0x07) != 0 ||
              std::abs((placed.bottom - placed.top) - (prev.bottom - prev.top)) > kTolerance;
  }
  place_self(place, ctx);

  // Placing the child may select another layer or row, so the clip is popped from the row it was
  // pushed on, and that row is then selected again.
  const uint32_t layer = ctx.current_layer();
  const uint32_t row = ctx.current_row();
  ctx.current().clip_rects.push_back(intersect_clip(place.reactive, ctx.current_clip()));
  with_motion_flag(ctx.meta, [&] { visit_child_place(child(), placement_of(st.child_rects), ctx); });
  ctx.row(layer, row).clip_rects.pop_back();
  ctx.select_row(layer, row);

  const float box_len = A::kH ? st.box_size.width : st.box_size.height;
  const UiNode& bar = scroll_bar();
  if (props.hide_scroll_bar || box_len >= st.scroll_len) {
    // Clearing the thumb and the bar's rectangle keeps a bar that is no longer drawn from being
    // grabbed.
    st.thumb_rect = Rect{};
    CellLock lock(bar.cell());
    bar.cell().rect = UiWidgetRect{};
  } else {
    const ScrollbarStyle& style = ctx.meta.get<UiTheme>().scrollbar;
    // The thumb is computed along y and stored in real axes, since on_gesture tests raw pointer
    // positions against it. The bar's node covers the whole track, while only the thumb starts a
    // bar drag.
    st.thumb_rect = A::rect(scrollbar_thumb(style, placed, st.scroll_pos, st.scroll_len));
    const Rect track = A::rect(scrollbar_track(style, placed));
    register_placement(bar, UiWidgetRect{track, track}, ctx);
  }

  if (props.stick_to_end) {
    const float end = std::max(st.scroll_len - (placed.bottom - placed.top), 0.0f);
    const bool at_end = std::abs(st.scroll_pos - end) <= kTolerance;
    // Without a content or size change, the position tells whether the user left the end or came
    // back to it, and sticking follows that. With a change, the view is pulled to the new end:
    // content growing from 1000 to 1040 in a box of 400 moves 600 to 640. That move records no
    // cause, so on_scroll is not told.
    if (!changed) {
      st.end_sticking = at_end;
    } else if (!at_end) {
      const uint64_t now = ui_clock_now();
      // A motion left running would pull the view back toward its old target on the next frame.
      end_motion(now);
      node.add_interest(UiNodeInterest::ANIMATION_FRAMES);
      st.scroll_pos = end;
      mark_moved();
    }
  }
}

template <class Axis>
void ScrollBox<Axis>::render(UiContextData& ctx) {
  using A = Along<Axis>;
  const Rect box = node_rect();
  with_motion_flag(ctx.meta, [&] {
    if (props.render_no_scissor) {
      visit_child_render(child(), ctx);
      return;
    }
    Rect clip = intersect_clip(A::rect(box), ctx.viewport());
    const RenderRow& row = ctx.current();
    if (row.clip < ctx.render_buffers.clips.size()) clip = intersect_clip(clip, ctx.render_buffers.clips[row.clip]);
    const float scale = ctx.meta.scale;
    // Skips the child when the clip is less than one whole scaled pixel wide or high. The return
    // leaves only the lambda, so the bar below is still considered.
    if (std::trunc((clip.right - clip.left) * scale) < 1 || std::trunc((clip.bottom - clip.top) * scale) < 1) return;
    const auto pushed = ctx.push_clip(clip);
    visit_child_render(child(), ctx);
    ctx.restore_clip(pushed);
  });
  const float box_len = A::kH ? st.box_size.width : st.box_size.height;
  if (props.hide_scroll_bar || box_len >= st.scroll_len) return;
  const ScrollbarStyle& style = ctx.meta.get<UiTheme>().scrollbar;
  render_scrollbar(ctx, style, box, scrollbar_thumb(style, box, st.scroll_pos, st.scroll_len), A::kH);
}

template <class Axis>
void ScrollBox<Axis>::on_update(UiWidgetAncestors& ancestors, UiContext& ctx) {
  // The pending bits are taken and cleared first, so a cause recorded during the callbacks waits
  // for the next update and is not lost.
  const uint8_t causes = std::exchange(st.scroll_cause, 0);
  if (!props.on_scroll) return;
  // While the callback runs props.on_scroll is empty, so a move made meanwhile records no cause
  // unless a new callback was installed before it.
  auto callback = std::exchange(props.on_scroll, nullptr);
  for (uint8_t i = 0; i <= static_cast<uint8_t>(ScrollCause::Clamp); ++i) {
    if (causes & (1u << i)) callback(static_cast<ScrollCause>(i), *this, ancestors, ctx);
  }
  if (!props.on_scroll) props.on_scroll = std::move(callback);
}

template <class Axis>
void ScrollBox<Axis>::move_thumb(float y) {
  const Rect box = node_rect();
  const float box_len = box.bottom - box.top;
  const Rect thumb = Along<Axis>::rect(st.thumb_rect);
  // The position is derived from the start of the drag and not from the previous move, so rounding
  // does not add up over a long drag.
  const ThumbDrag drag{Along<Axis>::main(st.drag.drag_start), st.drag.start_scroll, y};
  const std::optional<float> pos =
      thumb_drag_position(drag, thumb, box_len,
                          Along<Axis>::main(Offset{st.child_rects.taken.right - st.child_rects.taken.left,
                                                   st.child_rects.taken.bottom - st.child_rects.taken.top}));
  // Without a computed position the view stays where it is.
  if (!pos) return;
  const float target = std::min(std::max(st.scroll_len - box_len, 0.0f), *pos);
  if (target != st.scroll_pos) scroll_to(std::max(target, 0.0f), ScrollCause::ThumbDrag);
}

template <class Axis>
WidgetEventControl ScrollBox<Axis>::on_gesture(BoxedWidgetEvent event, uint64_t now) {
  using A = Along<Axis>;
  const GestureEvent* g = event.item.get<WidgetEventKind::Gesture>();
  if (g == nullptr || !g->gesture) return WidgetEventControl::proceed(std::move(event));
  const GestureKind& kind = g->gesture->ty;
  if (const auto* start = std::get_if<gesture::RawDragStart>(&kind)) {
    // The first point decides whether the thumb was hit, while the last one becomes the reference
    // for later moves, so the way covered between the two is not applied as a jump.
    const PointF first = drag_first_point(*start, *g->gesture);
    if (st.thumb_rect.contains(first.x, first.y)) {
      st.drag.in_drag = true;
      st.drag.drag_start = A::point(drag_last_point(*start, *g->gesture));
      st.drag.start_scroll = st.scroll_pos;
      return WidgetEventControl::capture(node);
    }
    // Only touch drags with overscroll set are captured; other drags on the content go on, for
    // instance to a select region or an outer box.
    if (props.overscroll == true && g->gesture->device_ty == kTouchDevice) {
      st.drag.last_pos = A::point(drag_last_point(*start, *g->gesture));
      st.scroll.start_drag(st.scroll_pos, now);
      return WidgetEventControl::capture(node);
    }
    return WidgetEventControl::proceed(std::move(event));
  }
  if (const auto* drag = std::get_if<gesture::RawDrag>(&kind)) {
    if (drag->samples.empty()) klib::fatal("ScrollBox: a drag without points");
    const DragSample& last = drag->samples.back();
    if (st.drag.in_drag) {
      move_thumb(A::main(last.position));
      return WidgetEventControl::stop();
    }
    if (st.scroll.dragging) {
      // Unlike the thumb drag, this feeds differences between events, so last_pos has to be
      // advanced each time. The sample's own time is passed on, not the time of handling.
      const float delta = A::main(last.position) - A::main(st.drag.last_pos);
      st.drag.last_pos = A::point(last.position);
      st.scroll.drag_to_smoothed(last.time_us, max_scroll(), delta);
      request_frames(now);
      return WidgetEventControl::stop();
    }
    return WidgetEventControl::proceed(std::move(event));
  }
  if (const auto* end = std::get_if<gesture::RawDragEnd>(&kind)) {
    if (st.drag.in_drag) {
      // The release point is applied as a last move, since it may differ from the last drag event.
      move_thumb(A::main(end->pos));
      st.drag.in_drag = false;
      return WidgetEventControl::stop();
    }
    if (st.scroll.dragging) {
      st.scroll.release(max_scroll(), now);
      if (st.scroll.moving()) request_frames(now);
      return WidgetEventControl::stop();
    }
    return WidgetEventControl::proceed(std::move(event));
  }
  if (std::holds_alternative<gesture::Tap>(kind)) node.focus_plain();
  return WidgetEventControl::proceed(std::move(event));
}

template <class Axis>
WidgetEventControl ScrollBox<Axis>::on_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors, UiContext& ctx) {
  using A = Along<Axis>;
  const uint64_t now = ui_clock_now();
  if (const Offset* wheel = event.item.get<WidgetEventKind::Scroll>()) {
    const float delta = A::main(*wheel);
    float remaining = delta;
    const float box_len = A::kH ? st.box_size.width : st.box_size.height;
    // Content that fits consumes nothing, so the whole delta stays in `remaining` and an outer box
    // can use it.
    if (!(box_len >= st.scroll_len)) {
      ScrollMomentum& m = st.scroll;
      // The wheel takes over from a fling, drag or bounce; two motions at once would compete for
      // the position.
      m.inertia = {};
      m.dragging = false;
      m.bouncing = false;
      m.drag = {};
      // A new sequence starts at the current position, but events during a running one add to its
      // target, so quick wheel steps are not lost while the smoothing lags behind.
      if (!m.wheel.active) m.wheel = WheelSmooth{.start = 0, .interval = 0, .last_step = now, .target = st.scroll_pos};
      const float old_target = m.wheel.target;
      const float new_target = std::min(std::max(old_target - delta, 0.0f), max_scroll());
      m.wheel.target = new_target;
      // `start` holds the time of the sequence's last wheel event (0: none yet).
      if (m.wheel.start != 0 && m.wheel.start < now) {
        // The interval is averaged with the previous one: 40 ms after 60 ms gives 50 ms. A pause
        // of 300 ms counts as 120 ms.
        const uint64_t interval = now - m.wheel.start;
        m.wheel.interval = interval > kMaxWheelIntervalUs ? kMaxWheelIntervalUs
                           : m.wheel.interval != 0        ? (interval + m.wheel.interval) / 2
                                                          : interval;
      }
      m.wheel.start = now;
      m.wheel.active = true;
      request_frames(now);
      // Passes on what the clamp refused. With a target of 100, a range of 150 and a delta of -80,
      // the target becomes 150, 50 is used and -30 remains.
      remaining = delta - (old_target - new_target);
    }
    const float cross = A::cross(*wheel);
    // The cross part is never used here, so it goes on even when the main part was consumed in
    // full; this lets a box on the other axis scroll from the same event.
    if (cross != 0 || remaining != 0) {
      event.item = WidgetEventItem::make<WidgetEventKind::Scroll>(A::offset(cross, remaining));
      return WidgetEventControl::proceed(std::move(event));
    }
    return WidgetEventControl::stop();
  }
  if (const Offset* velocity = event.item.get<WidgetEventKind::ScrollEnd>()) {
    if (props.overscroll != true) {
      const float v = A::main(*velocity);
      st.scroll.inertia = ScrollInertia{.start = now, .speed = std::abs(v) < kMinWheelEndSpeed ? 0.0f : v};
      request_frames(now);
    }
    return WidgetEventControl::proceed(std::move(event));
  }
  if (event.item.kind() == WidgetEventKind::Gesture) return on_gesture(std::move(event), now);
  if (const auto* key = event.item.get<WidgetEventKind::Key>()) {
    if (!*key || (*key)->state != KeyState::Pressed) return WidgetEventControl::proceed(std::move(event));
    const TextEditCmd cmd = shortcut_from_key_event(**key);
    const bool home = cmd.kind == TextEditCmdKind::Move && cmd.dir == CaretDirection::Start;
    const bool end = cmd.kind == TextEditCmdKind::Move && cmd.dir == CaretDirection::End;
    if (!home && !end) return WidgetEventControl::proceed(std::move(event));
    // The motion ends before the jump, otherwise a running wheel target or fling would carry the
    // view away again. The added interest lets frames run through the tail.
    end_motion(now);
    node.add_interest(UiNodeInterest::ANIMATION_FRAMES);
    scroll_to(end ? max_scroll() : 0.0f, ScrollCause::Key);
    return WidgetEventControl::stop();
  }
  if (NodeRequest* request = event.item.get<WidgetEventKind::NodeRequest>()) {
    if (request->kind != NodeRequest::kReveal) return WidgetEventControl::proceed(std::move(event));
    Rect want = A::rect(request->rect);
    const Rect box = node_rect();
    // A positive shift moves the content down. For a box from 100 to 500, a wanted rectangle from
    // 520 to 560 gives -60 and so raises the position by 60. The top edge is tested first, so it
    // wins when the rectangle sticks out on both sides.
    const float shift = want.top < box.top         ? box.top - want.top
                        : want.bottom > box.bottom ? -(want.bottom - box.bottom)
                                                   : 0.0f;
    if (shift != 0) {
      const float before = st.scroll_pos;
      scroll_to(std::min(max_scroll(), std::max(st.scroll_pos - shift, 0.0f)), ScrollCause::Reveal);
      // What clamping let through, not the whole shift: an outer box must see where the rectangle really is.
      const float moved = before - st.scroll_pos;
      want.top += moved;
      want.bottom += moved;
    }
    request->rect = A::rect(want);
    // The request ends here only once the rectangle can really be seen; otherwise it goes on with
    // its updated position, so that an outer box can scroll the rest.
    if (within(request->rect, visible_rect_in_scroll(ctx.meta))) return WidgetEventControl::stop();
    return WidgetEventControl::proceed(std::move(event));
  }
  if (event.item.kind() == WidgetEventKind::HoverChange)
    klib::fatal("internal error: entered unreachable code: ScrollBox got a hover change");
  return WidgetEventControl::proceed(std::move(event));
}

template <class Axis>
void ScrollBox<Axis>::on_animation_frame(uint64_t now, UiWidgetAncestors&, UiContext&) {
  ScrollMomentum& m = st.scroll;
  if (m.moving() || std::isnan(m.inertia.speed)) {
    const float range = max_scroll();
    float pos = st.scroll_pos;
    const bool goes_on = m.step(pos, now, range);
    // Without overscroll the position is held in range even if the step ran past an end.
    if (props.overscroll != true) pos = std::clamp(pos, 0.0f, range);
    scroll_to(pos, ScrollCause::Motion);
    if (!goes_on) {
      // Ending the motion restarts the tail's clock, so the wait below counts from this frame.
      end_motion(now);
      mark_moved();
    }
  }
  // A motion that ended at 1,000,000 us keeps its frames until the first one at or after 1,200,000
  // us. The final mark_moved brings one more layout with in_motion off, without which the texts
  // would keep their unsnapped places.
  if ((node.interest() & UiNodeInterest::ANIMATION_FRAMES) && !(st.anime_tick & kMoving) &&
      now >= st.anime_tick_last_set + kFrameTailUs) {
    node.remove_interest(UiNodeInterest::ANIMATION_FRAMES);
    mark_moved();
  }
}

// The member bodies live in this source file and the header declares these instantiations extern,
// so a further axis needs its own line here to link.
template class ScrollBox<UiAxisVertical>;
template class ScrollBox<UiAxisHorizontal>;

}  // namespace kgui
