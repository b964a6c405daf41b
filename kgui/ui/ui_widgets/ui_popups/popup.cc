/*
 * Shows floating content next to a trigger widget, above a mask that catches input outside it.
 * Taps, hovers and mask taps do not change the state directly: they record a request, and
 * on_update turns it into a shown or hidden popup, usually with a transition. Placement then picks
 * a side and a rectangle for the content, and rendering draws it on a separate row of the current
 * layer. While a hide transition runs, the popup already counts as hidden, but its mask and
 * content stay in the tree until the transition is released.
 */
#include "kgui/ui/ui_widgets/ui_popups/popup.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "kgui/app_event/recognized_gesture.h"
#include "kgui/timer/ui_timer.h"
#include "kgui/ui/ui_context/context_values.h"
#include "kgui/ui/ui_widget/empty_box.h"
#include "kgui/ui/ui_widget/size_rules.h"
#include "kgui/ui/ui_widgets/ui_boxs/safe_area.h"
#include "kgui/ui/ui_widgets/ui_boxs/view_mask_box.h"

namespace kgui {
namespace {

using S = UiNodeStatus;
using I = UiNodeInterest;

// Replaces a missing box with an empty widget, so the rest of the code can call into the child and
// the popup without checking for null.
UiWidgetBox box_or_empty(UiWidgetBox w) { return w ? std::move(w) : EmptyBox::new_widget_ref(); }

// The point of a tap-like gesture, or none for other kinds.
std::optional<PointF> tap_point(const GestureKind& g, bool raw_too) {
  // The mask accepts raw taps as well; the trigger passes false and reacts to recognized taps and
  // double taps alone.
  if (raw_too) {
    if (auto* t = std::get_if<gesture::RawTap>(&g)) return t->pos;
  }
  if (auto* t = std::get_if<gesture::Tap>(&g)) return t->pos;
  if (auto* t = std::get_if<gesture::DoubleTap>(&g)) return t->pos;
  return std::nullopt;
}

// Gives null for an event that is no gesture and for one that carries none. The result belongs to
// the event, so read it before moving the event on.
const RecognizedGesture* gesture_of(BoxedWidgetEvent& event) {
  GestureEvent* g = event.item.get<WidgetEventKind::Gesture>();
  return g && g->gesture ? g->gesture.get() : nullptr;
}

// The start point of a raw drag, when it has a sample.
std::optional<PointF> drag_start(const GestureKind& g) {
  auto* d = std::get_if<gesture::RawDragStart>(&g);
  if (!d || d->samples.empty()) return std::nullopt;
  return d->samples.front().position;
}

Rect rect_of(UiLayoutInfo at, float w, float h) { return Rect{at.pos.x, at.pos.y, at.pos.x + w, at.pos.y + h}; }

}  // namespace

// A context that provides no setting counts as enabled; animations have to be switched off
// explicitly.
bool ui_animations_enabled(const UiContextMeta& meta) {
  const UiAnimations* a = meta.find<UiAnimations>();
  return !a || a->enabled;
}

// ---- PopupChildren ----

std::string PopupChildren::debug() const {
  PopupRaw& p = popup_;
  std::string out = "[" + p.props.child.debug();
  if (len() == 3) out += ", " + p.st.mask.debug() + ", " + p.props.popup.debug();
  return out + "]";
}

// The transition counts too, because shown is reset at the start of a hide while the mask and
// content are still needed until it ends.
size_t PopupChildren::len() const { return popup_.st.shown || popup_.st.trans ? 3 : 1; }

UiWidget& PopupChildren::get_mut(size_t i) {
  if (i >= len()) out_of_range(i, len());
  if (i == 0) return popup_.props.child;
  if (i == 1) return popup_.st.mask;
  return popup_.props.popup;
}

// ---- PopupRaw ----

PopupRaw::PopupRaw(PopupRawProps p) : props(std::move(p)) {
  props.child = box_or_empty(std::move(props.child));
  props.popup = box_or_empty(std::move(props.popup));
  // The handler captures nothing and finds its popup through the ancestors at the time of the
  // event, so the mask holds no pointer back to its owner.
  st.mask = ViewMaskBox::new_boxed(ViewMaskBoxProps{
      .ev_flags = 0x17, .on_event = [](BoxedWidgetEvent e, ViewMaskBox&, UiWidgetAncestors& ancestors, UiContext&) {
        return PopupRaw::mask_on_event(std::move(e), ancestors);
      }});
  // Hover 0x02, Tap 0x04, None nothing.
  const auto shift = 16 * static_cast<uint64_t>(props.trigger);
  // Each trigger value selects one 16-bit slot: value 0 keeps 0x0002, value 1 shifts by 16 and
  // leaves 0x0004, value 2 shifts by 32 and leaves 0. The constant must be 64 bits wide for the
  // shift by 32 to be defined.
  node.add_interest(static_cast<uint16_t>((0x40002ull >> shift) & 0xFFFF));
  node.cell().status.fetch_or(S::DIRTY | S::TREE_CHANGED);
}

std::string PopupRaw::debug() const {
  return fmt::format(
      "PopupRaw {{ ui_node: UiNode({:#x}), props: PopupRawProps {{ child: {}, popup: {}, popup_size: {}, place: {}, "
      "place_adjust: {}, trigger: {}, mask_tap: {}, animation: {} }}, st: {{ shown: {}, trans: {} }} }}",
      node.id(), props.child.debug(), props.popup.debug(), static_cast<int>(props.popup_size),
      static_cast<int>(props.place), static_cast<int>(props.place_adjust), static_cast<int>(props.trigger),
      static_cast<int>(props.mask_tap), static_cast<int>(props.animation),
      st.shown ? fmt::format("Some({})", *st.shown) : "None", st.trans ? st.trans->debug() : "None");
}

// Only records the wish; on_update carries it out. A second request before that update overwrites
// the first, so the last one wins.
void PopupRaw::request(bool show, bool from_mask) {
  st.pending_shown = show;
  st.pending_hide_from_mask = from_mask;
  node.request_update();
}

void PopupRaw::prepare(UiContextData& ctx) {
  visit_child_prepare(props.child, ctx);
  if (content_live()) visit_child_prepare(props.popup, ctx);
}

void PopupRaw::size_rules(UiContextMeta& meta, SizeRuleSink& sink) { props.child.size_rules(meta, sink); }

// The trigger alone decides the size, as in size_rules. The floating content takes no room from
// the parent and is measured during placement, when the trigger's position is known.
UiLayoutInfo PopupRaw::measure(UiLayoutInfo limits, UiContextMeta& meta) {
  return visit_child_measure(props.child, limits, meta);
}

RectPair PopupRaw::layout(Rect rect, UiContextData& ctx) { return visit_child_layout(props.child, rect, ctx); }

uint32_t PopupRaw::popup_row(UiContextData& ctx) const {
  // popup_ts holds the same time as shown but survives the hide, so a closing popup asks for its
  // row with the key it had while open. The key is raised to at least 1 in case the time is 0.
  const uint64_t key = st.shown ? *st.shown : st.popup_ts.value_or(0);
  return ctx.layer(ctx.current_layer()).row_after(ctx.current_row(), true, std::max<uint64_t>(key, 1));
}

// Places the trigger first, since its rectangle decides where the popup goes, then the mask and
// the content on the popup's own row. A shown popup gets a newly chosen rectangle at every
// placement and so follows a moved trigger; one that is hiding keeps its last rectangle.
void PopupRaw::place(const UiWidgetRect& place, UiContextData& ctx) {
  visit_child_place(props.child, place, ctx);
  register_placement(node, place, ctx);
  st.trigger_rect = place.reactive;
  // Lets the mask ask for a hide again; between a mask tap and the next placement, further taps do
  // not repeat the request.
  st.mask_hidded = false;
  if (st.trans) st.trans->trigger = place.visible;
  if (st.shown) {
    // Takes the focus only when neither this node nor anything below it has or awaits it, so that
    // a focused widget inside the content is not robbed at each placement.
    if (!((node.status() | node.subtree_status()) & (S::FOCUSED | S::FOCUS_REQUEST))) node.focus_plain();
    st.popup_rect = choose_popup_rect(place.visible, ctx.meta);
  } else if (!st.trans || !st.popup_rect) {
    return;
  }
  const uint32_t layer = ctx.current_layer(), row = ctx.current_row();
  ctx.select_row(layer, popup_row(ctx));
  const Rect visible = safe_rect(ctx.meta);
  visit_child_place(st.mask, UiWidgetRect{visible, visible}, ctx);
  // Animating content cannot be tapped: taps fall on the mask.
  const uint8_t suppressed = ctx.meta.hit_suppressed;
  // The previous value is put back below, so the suppression covers this content and not the
  // widgets placed after it.
  ctx.meta.hit_suppressed = suppressed | (st.trans ? 1 : 0);
  const RectPair laid = visit_child_layout(props.popup, *st.popup_rect, ctx);
  visit_child_place(props.popup, UiWidgetRect{laid.painted, laid.taken}, ctx);
  // The rectangle actually taken replaces the chosen one, because mask_on_event uses it to tell
  // inside from outside.
  st.popup_rect = laid.taken;
  if (st.trans) st.trans->prepare_render(laid.taken, ctx.meta);
  ctx.meta.hit_suppressed = suppressed;
  ctx.select_row(layer, row);
}

void PopupRaw::render(UiContextData& ctx) {
  visit_child_render(props.child, ctx);
  // Live content may not have been placed yet, and without a rectangle there is nowhere to draw
  // it.
  if (!content_live() || !st.popup_rect) return;
  const uint32_t layer = ctx.current_layer(), row = ctx.current_row();
  ctx.select_row(layer, popup_row(ctx));
  if (st.trans) {
    // The transition gets the drawing of the content as a callback, so it controls how the content
    // reaches the screen.
    st.trans->render(ctx, props.popup.ui_node(), [&] { visit_child_render(props.popup, ctx); });
  } else {
    visit_child_render(props.popup, ctx);
  }
  ctx.select_row(layer, row);
}

void PopupRaw::broadcast_message(AnyRef message) {
  props.child.broadcast_message(message);
  if (content_live()) props.popup.broadcast_message(message);
}

void PopupRaw::call_on_hide(bool from_mask, UiWidgetAncestors& ancestors, UiContext& ctx) {
  if (!props.on_hide) return;
  // Moved out before the call, so the callback may store a new function in the field without
  // destroying the one that is running. The old one returns only if the field is still empty. The
  // popup must outlive the call, because the field is read afterwards; an owner should drop the
  // popup later, not from inside the callback.
  PopupOnHide f = std::exchange(props.on_hide, nullptr);
  f(from_mask, ancestors, ctx);
  if (!props.on_hide) props.on_hide = std::move(f);
}

void PopupRaw::call_on_animation_done(UiWidgetAncestors& ancestors, UiContext& ctx) {
  if (!props.on_animation_done) return;
  // Same exchange as in call_on_hide, with the same demand that the popup outlives the callback.
  PopupOnAnimationDone f = std::exchange(props.on_animation_done, nullptr);
  f(ancestors, ctx);
  if (!props.on_animation_done) props.on_animation_done = std::move(f);
}

void PopupRaw::start_transition(bool hiding, UiContext& ctx) {
  // Leaves st.trans empty when animations are off; on_update checks for that to report a hide as
  // finished at once.
  if (!ui_animations_enabled(ctx.meta)) return;
  const uint64_t now = ui_clock_now();
  node.add_interest(I::ANIMATION_FRAMES);
  AnimationController anim = hiding ? SnapshotTransition::closing(now, node) : SnapshotTransition::opening(now, node);
  const SnapshotAnimation kind{props.animation == PopupAnimation::Fade ? SnapshotAnimation::Fade
                                                                       : SnapshotAnimation::ScaleFade};
  st.trans.reset();
  st.trans.emplace(node, std::move(anim), st.trigger_rect, kind);
}

void PopupRaw::on_update(UiWidgetAncestors& ancestors, UiContext& ctx) {
  // The request is taken out before it is handled, so it is applied once, and a request made by
  // one of the callbacks below is kept for the next update.
  if (std::optional<bool> req = std::exchange(st.pending_shown, std::nullopt)) {
    const bool show = *req;
    const bool from_mask = std::exchange(st.pending_hide_from_mask, false);
    if (!st.trans) {
      // With no transition running, a request for the state the popup is already in does nothing
      // and calls nothing.
      if (show != st.shown.has_value()) {
        start_transition(!show, ctx);
        // Without animations no later release will report the end, so it is reported here, and
        // therefore before on_hide. With animations the order is the other way round: on_hide at
        // the start, the end of the animation later.
        if (!show && !st.trans) call_on_animation_done(ancestors, ctx);
        if (show) {
          st.shown = st.popup_ts = ui_clock_now();
          node.mark_dirty(true);
        } else {
          st.shown.reset();
          node.mark_dirty(true);
          call_on_hide(from_mask, ancestors, ctx);
        }
      }
    } else {
      // A request against the running transition turns it round from where it is.
      st.pending_release_transition = false;
      const uint64_t now = ui_clock_now();
      if (show) {
        st.trans->anim.play_forward(now, node);
        // Shown is still set when the running transition is an opening one; then the original time
        // stays and the popup keeps its row key.
        if (!st.shown) {
          st.shown = st.popup_ts = now;
          node.mark_dirty(true);
        }
      } else {
        st.trans->anim.play_reverse(now, node);
        // Shown is already reset if the popup was closing, so repeated hide requests during one
        // transition call on_hide once.
        if (st.shown) {
          st.shown.reset();
          node.mark_dirty(true);
          call_on_hide(from_mask, ancestors, ctx);
        }
      }
    }
  }
  // A request handled above clears this flag when it turns a transition round, so a transition
  // that has just been reversed is not dropped here.
  if (std::exchange(st.pending_release_transition, false)) {
    const bool had = st.trans.has_value();
    st.trans.reset();
    // Reached at the end of an opening as well as of a closing transition, so a listener has to
    // tell the two apart itself. The transition is gone before the call, so the callback sees the
    // settled state.
    if (had) call_on_animation_done(ancestors, ctx);
    node.mark_dirty(true);
  }
}

void PopupRaw::on_animation_frame(uint64_t now_us, UiWidgetAncestors&, UiContext& ctx) {
  // Hands over the release flag rather than ending the transition here; on_update does the actual
  // drop and the callback.
  snapshot_frame(st.trans, st.pending_release_transition, node, now_us, ctx);
}

WidgetEventControl PopupRaw::on_event(BoxedWidgetEvent event, UiWidgetAncestors&, UiContext&) {
  switch (event.item.kind()) {
    case WidgetEventKind::HoverChange: {
      const uint8_t* over = event.item.get<WidgetEventKind::HoverChange>();
      // The target check leaves out hover changes meant for widgets further down. Hovering only
      // opens; no hover change asks for a hide.
      if (props.trigger == PopupTrigger::Hover && event.target == node.id() && over && *over == 0) {
        request(true, false);
      }
      return WidgetEventControl::proceed(std::move(event));
    }
    case WidgetEventKind::Gesture: {
      if (props.trigger != PopupTrigger::Tap) return WidgetEventControl::proceed(std::move(event));
      // A tap toggles the popup. Other gestures change nothing but are stopped all the same, so
      // with the Tap trigger no gesture proceeds past this node.
      if (const RecognizedGesture* g = gesture_of(event); g && tap_point(g->ty, false)) {
        request(!showing_or_pending(), false);
      }
      return WidgetEventControl::stop();
    }
    case WidgetEventKind::PointerMove:
    case WidgetEventKind::Scroll:
      // The node takes no pointer interest, so these never reach it; ignoring one keeps a release build going.
      assert(false && "a pointer-move or wheel event reached a popup");
      return WidgetEventControl::proceed(std::move(event));
    default: return WidgetEventControl::proceed(std::move(event));
  }
}

WidgetEventControl PopupRaw::mask_on_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors) {
  PopupRaw* popup = nullptr;
  // Takes the first PopupRaw found from index 0 on, and looks no further.
  for (size_t i = 0; i < ancestors.len() && !popup; ++i) popup = ancestors.get(i)->as_any().downcast<PopupRaw>();
  const RecognizedGesture* g = event.item.kind() == WidgetEventKind::Gesture ? gesture_of(event) : nullptr;
  if (!popup || !g) return WidgetEventControl::stop();
  State& st = popup->st;
  const bool not_ch = popup->props.mask_tap == PopupMaskTap::NotCh;
  if (std::optional<PointF> at = tap_point(g->ty, true)) {
    // Such a tap reaches the mask when the content is animating and cannot be hit; it must not
    // count as a tap outside and close the popup.
    if (st.popup_rect && st.popup_rect->contains(at->x, at->y)) return WidgetEventControl::stop();
    // With NotCh the trigger stays usable under the mask: the event passes through and this code
    // asks for no hide.
    if (not_ch && st.trigger_rect.contains(at->x, at->y)) return WidgetEventControl::pass_through(std::move(event));
    if (!st.mask_hidded) {
      st.mask_hidded = true;
      popup->request(false, true);
    }
    popup->node.focus_plain();
    return WidgetEventControl::stop();
  }
  if (std::holds_alternative<gesture::RawDragStart>(g->ty)) {
    std::optional<PointF> at = drag_start(g->ty);
    if (not_ch && at && st.trigger_rect.contains(at->x, at->y)) {
      // Remembers the route for the whole drag, since the later drag events are not tested by
      // position and may have left the trigger.
      st.drag_past_to_ch = true;
      return WidgetEventControl::pass_through(std::move(event));
    }
    return WidgetEventControl::stop();
  }
  if (std::holds_alternative<gesture::RawDrag>(g->ty)) {
    return st.drag_past_to_ch ? WidgetEventControl::pass_through(std::move(event)) : WidgetEventControl::stop();
  }
  if (std::holds_alternative<gesture::RawDragEnd>(g->ty)) {
    // Reads and clears the flag together, so the next drag starts without the old route.
    return std::exchange(st.drag_past_to_ch, false) ? WidgetEventControl::pass_through(std::move(event))
                                                    : WidgetEventControl::stop();
  }
  return WidgetEventControl::stop();
}

// ---- placement ----

Rect PopupRaw::available_rect(Rect t, PopupSize size, PopupPlace side, Rect v) {
  Rect a{v.left + kGap, v.top + kGap, v.right - kGap, v.bottom - kGap};
  // In a window narrower than two gaps the edges would cross. With a gap of 10 and a width of 12,
  // left is 10 and right is 2, so both become 6 and the width is 0 instead of negative.
  if (a.left > a.right) a.left = a.right = (a.left + a.right) / 2;
  if (a.top > a.bottom) a.top = a.bottom = (a.top + a.bottom) / 2;
  switch (side) {
    // The clamp gives an empty area, not an inverted one, when the trigger leaves no space. With a
    // gap of 10, a window top of 0 and a trigger top of 5, the bottom would be -5 and becomes 10,
    // equal to the top.
    case PopupPlace::Top: a.bottom = std::max(t.top - kGap, a.top); break;
    case PopupPlace::Bottom: a.top = std::min(t.bottom + kGap, a.bottom); break;
    case PopupPlace::Left: a.right = std::max(t.left - kGap, a.left); break;
    case PopupPlace::Right: a.left = std::min(t.right + kGap, a.right); break;
  }
  if (size == PopupSize::TargetWidth && (side == PopupPlace::Top || side == PopupPlace::Bottom)) {
    // Replaces the window's inset edges by the trigger's own, so content above or below is limited
    // to the trigger's width. To the left or right the option has no effect.
    a.left = t.left;
    a.right = t.right;
  }
  return a;
}

Rect PopupRaw::choose_popup_rect(Rect t, UiContextMeta& meta) {
  const Rect visible = safe_rect(meta);
  // These three describe the side measured last, which is why a side chosen without a fit has to
  // be measured again before they are used.
  Rect area;
  float mw = 0, mh = 0;
  // Measures the content on `side`; whether it fits the side's area.
  auto measure_on = [&](PopupPlace side) {
    area = available_rect(t, props.popup_size, side, visible);
    // Taken before the size rules get hold of the limits, so the fit is judged against the whole
    // area of the side.
    const float aw = area.right - area.left, ah = area.bottom - area.top;
    UiLayoutInfo limits{{area.left, area.top}, aw, ah};
    LimitsSink sink(limits);
    props.popup.size_rules(meta, sink);
    const UiLayoutInfo got = visit_child_measure(props.popup, limits, meta);
    mw = got.width;
    mh = got.height;
    return mw <= aw && mh <= ah;
  };
  std::optional<PopupPlace> chosen;
  // The requested side is used whether or not the content fits; the limits further down then cut
  // and shift the result.
  if (props.place_adjust == PopupPlaceAdjust::None) {
    measure_on(props.place);
    chosen = props.place;
  } else {
    for (int k = 0; k < 4 && !chosen; ++k) {
      // Starts at the requested side and wraps round: for a side numbered 3 the order is 3, 0, 1,
      // 2. The first side that fits wins.
      const auto side = static_cast<PopupPlace>((static_cast<int>(props.place) + k) % 4);
      if (measure_on(side)) chosen = side;
    }
    if (!chosen) {
      // The side facing the window's centre along the axis of the larger relative offset; a window of no
      // size counts as centred (the ratios would be NaN).
      const float sw = meta.viewport_width, sh = meta.viewport_height;
      const float cx = (t.left + t.right) / 2, cy = (t.top + t.bottom) / 2;
      const float vx = sw != 0 ? (cx - sw / 2) / sw : 0.0f;
      const float vy = sh != 0 ? (cy - sh / 2) / sh : 0.0f;
      // In an 800 by 600 window a trigger centred at (320, 310) gives vx -0.1 and vy about 0.017,
      // so the horizontal axis decides and the popup goes to the right, where there is more room.
      // Equal offsets go to the vertical axis, and a centred trigger gets the popup below.
      if (std::abs(vy) < std::abs(vx)) {
        chosen = vx > 0 ? PopupPlace::Left : PopupPlace::Right;
      } else {
        chosen = vy <= 0 ? PopupPlace::Bottom : PopupPlace::Top;
      }
      measure_on(*chosen);
    }
  }
  // Content that fits on no side is cut to the area, which also ensures that the shifts below can
  // keep it inside.
  const float pw = std::min(area.right - area.left, mw), ph = std::min(area.bottom - area.top, mh);
  const float cx = (t.left + t.right) / 2, cy = (t.top + t.bottom) / 2;
  float x = 0, y = 0;
  switch (*chosen) {
    // With a gap of 10, a 200 by 100 popup above a trigger spanning (300, 300) to (340, 320) gets
    // x = 320 - 100 = 220 and y = 300 - 10 - 100 = 190.
    case PopupPlace::Top: x = cx - pw / 2, y = t.top - kGap - ph; break;
    case PopupPlace::Bottom: x = cx - pw / 2, y = t.bottom + kGap; break;
    case PopupPlace::Left: x = t.left - kGap - pw, y = cy - ph / 2; break;
    case PopupPlace::Right: x = t.right + kGap, y = cy - ph / 2; break;
  }
  // Pushes the popup back inside along each axis. In an area from 10 to 790, a popup 200 wide at x
  // 650 would end at 850, so it moves left by 60 to 590. As it is no wider than the area, this
  // cannot push it past the left edge.
  if (x < area.left) {
    x = area.left;
  } else if (x + pw > area.right) {
    x -= x + pw - area.right;
  }
  if (y < area.top) {
    y = area.top;
  } else if (y + ph > area.bottom) {
    y -= y + ph - area.bottom;
  }
  return rect_of(UiLayoutInfo{{x, y}}, pw, ph);
}

}  // namespace kgui
