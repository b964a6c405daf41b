/*
 * Shows a widget in a top layer over the whole viewport, with a mask behind it, optional
 * transitions and focus drawn back to it. show() builds the Dialog and posts it to the window;
 * on_attached then sets `feedback`, arms the focus watcher and starts the opening. While
 * `st.trans` exists, on_animation_frame advances content and mask together. close() starts or
 * reverses a transition, and the removal is posted once that has run backwards to its end.
 * UiDialogRef copies share two slots with the dialog, through which holders learn that it opened
 * or closed.
 */
#include "kgui/ui/ui_widgets/ui_dialogs/dialog.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "kgui/app_event/post_app_event.h"
#include "kgui/app_event/recognized_gesture.h"
#include "kgui/timer/ui_timer.h"
#include "kgui/ui/keyboard_event.h"
#include "kgui/ui/ui_node/widget_call.h"
#include "kgui/ui/ui_view/view_root.h"
#include "kgui/ui/ui_widget/node_placement.h"
#include "kgui/ui/ui_widgets/ui_boxs/safe_area.h"
#include "kgui/ui/ui_widgets/ui_popups/popup.h"
#include "klib/macros/fatal.h"

namespace kgui {
namespace {

using S = UiNodeStatus;
using I = UiNodeInterest;

// Swaps edges that are the wrong way round: left 50 and right 20 become left 20 and right 50.
Rect normalised(Rect r) {
  return Rect{std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
              std::max(r.top, r.bottom)};
}

// Clamps each edge by itself, so a rect is cut and not moved: within 0 to 800, a span of 700 to
// 900 becomes 700 to 800, and one of 900 to 950 collapses to zero width at 800.
Rect clamped_into(Rect r, Rect bounds) {
  auto c = [](float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); };
  return Rect{c(r.left, bounds.left, bounds.right), c(r.top, bounds.top, bounds.bottom),
              c(r.right, bounds.left, bounds.right), c(r.bottom, bounds.top, bounds.bottom)};
}

// A pending request counts as focus, so the dialog does not take focus from a child that has asked
// for it but not got it yet.
bool focus_in_subtree(const UiNode& node) {
  return (node.status() | node.subtree_status()) & (S::FOCUSED | S::FOCUS_REQUEST);
}

// After 100 ms of the UI clock, asks the dialog to take focus once drawn; ends when the dialog left its window.
void start_focus_watcher(const UiNode& node) {
  // The callback holds a copy of the node and no Dialog pointer, so the dialog may be destroyed
  // before the time is up.
  UiTimer::global().schedule_callback(ui_clock_now() + Dialog::kFocusWatchUs, [node] {
    if (!node.parent()) return;
    post_widget_call<Dialog>(node, [](Dialog& d, const WidgetCallArgs&) { d.focus_watch_step(); });
  });
}

void post_removal(const UiNode& node) { post_app_event(ev::RemoveTopItem{node.root(), node.id()}); }

}  // namespace

// ---- UiDialogRef ----

void UiDialogRef::close() const {
  // Copies share the slots; setting needs a mutable one.
  klib::DataNotifier<bool>(feedback).set(false);
  // Only the first close gets past this point; later ones, from whichever copy, post nothing. The
  // slot is set before the closing transition plays, so it tells that closing was asked for, not
  // that the dialog has left the screen.
  if (on_closed.is_set()) return;
  klib::DataNotifier<>(on_closed).set_unit();
  post_widget_call<Dialog>(node, [](Dialog& d, const WidgetCallArgs& args) { d.close(args.ctx); });
}

// ---- Dialog ----

Dialog::Dialog(UiNode n, DialogProps p) : node(std::move(n)), props(std::move(p)) {
  node.cell().status.fetch_or(S::DIRTY | S::TREE_CHANGED);
}

Dialog::~Dialog() {
  node.detach();
  // Dialog::close does not touch the slots, so when it was called without a handle, as close_from
  // does, holders learn of the end here.
  if (st.dlg_ref) {
    st.dlg_ref->feedback.set(false);
    st.dlg_ref->on_closed.set_unit();
  }
}

UiDialogRef Dialog::show(const UiNode& anchor, UiNode node, klib::DataNotifier<bool> feedback,
                         klib::DataNotifier<> on_closed, DialogProps props) {
  auto dialog = std::make_shared<Dialog>(node, std::move(props));
  node.add_interest(0x17);
  if (!(node.status() & S::FOCUSED)) node.request_focus();
  UiDialogRef ref{std::move(on_closed), node, std::move(feedback)};
  // Must be stored before the push: on_attached reads it to see whether the caller has closed the
  // dialog in the meantime.
  dialog->st.dlg_ref = ref;
  post_app_event(ev::PushTopItem{anchor.root(), std::make_shared<LayerSlot>(std::move(dialog), nullptr)});
  return ref;
}

// Closes the first Dialog met from index 0 on. Finding none is fatal, so call it only from inside
// a dialog.
void Dialog::close_from(UiWidgetAncestors& ancestors, UiContext& ctx) {
  for (size_t i = 0; i < ancestors.len(); ++i) {
    if (Dialog* d = ancestors.get(i)->as_any().downcast<Dialog>()) return d->close(ctx);
  }
  klib::fatal("called `Option::unwrap()` on a `None` value");
}

std::string Dialog::debug() const {
  return fmt::format(
      "Dialog {{ ui_node: UiNode({:#x}), props: DialogProps {{ mask_close: {}, animation: {}, child: {} }}, "
      "st: {{ trans: {}, rendered: {} }} }}",
      node.id(), props.mask_close, props.animation, props.child ? props.child.debug() : "None",
      st.trans ? st.trans->debug() : "None", st.rendered);
}

void Dialog::on_attached(UiContext& ctx) {
  st.rendered = false;
  // A handle closed it before the window took it (`feedback` is already false): out again, never drawn.
  if (st.dlg_ref && st.dlg_ref->feedback.is_set()) {
    // The removal is only posted, so passes may still come before it takes effect; this flag makes
    // them skip the child.
    st.unshown = true;
    post_removal(node);
    return;
  }
  if (st.dlg_ref) st.dlg_ref->feedback.set(true);
  start_focus_watcher(node);
  start_transition(false, ctx);
}

std::optional<Rect> Dialog::trigger_rect(const UiContext& ctx) const {
  if (!props.trigger_wg) return std::nullopt;
  const NodePlacement placed = node_placement(props.trigger_wg, ctx);
  // An unknown or old placement may no longer match where the trigger is, so the transition then
  // goes without a trigger rect.
  if (!placed.age || *placed.age > 1) return std::nullopt;
  return placed.rect.visible;
}

void Dialog::start_transition(bool closing, UiContext& ctx) {
  if (!ui_animations_enabled(ctx.meta) || !props.animation) {
    if (closing) {
      // With no transition there is no last frame to post the removal from, so it is posted at
      // once.
      post_removal(node);
    } else {
      node.mark_dirty(true);
    }
    return;
  }
  const uint64_t now = ui_clock_now();
  AnimationController anim = closing ? SnapshotTransition::closing(now, node) : SnapshotTransition::opening(now, node);
  st.trans.reset();
  st.trans.emplace(node, std::move(anim), trigger_rect(ctx), SnapshotAnimation{SnapshotAnimation::ScaleFade});
  node.mark_dirty(true);
}

void Dialog::close(UiContext& ctx) {
  // A dialog at rest starts a closing transition. One still in motion is turned round instead of
  // starting anew, with the trigger's place read again as it may have moved.
  if (!st.trans) return start_transition(true, ctx);
  if (!st.trans->anim.running()) return;
  st.trans->anim.play_reverse(ui_clock_now(), node);
  st.trans->trigger = trigger_rect(ctx);
}

void Dialog::focus_if_unfocused() {
  if (!focus_in_subtree(node)) node.focus_plain();
}

void Dialog::focus_watch_step() {
  // Until the first render the watcher is armed again every kFocusWatchUs; after it, focus is
  // checked once here and from then on by on_event.
  if (st.rendered) {
    focus_if_unfocused();
  } else {
    start_focus_watcher(node);
  }
}

void Dialog::prepare(UiContextData& ctx) {
  if (props.child && !st.unshown) visit_child_prepare(props.child, ctx);
}

UiLayoutInfo Dialog::measure(UiLayoutInfo limits, UiContextMeta& meta) {
  // Only an infinite limit is replaced: 400 by infinity in a viewport of 400 by 800 gives 400 by
  // 800.
  const float w = std::isinf(limits.width) && limits.width > 0 ? meta.viewport_width : limits.width;
  const float h = std::isinf(limits.height) && limits.height > 0 ? meta.viewport_height : limits.height;
  if (props.child && !st.unshown) {
    // The content is measured in the whole visible area, not in the row the top layer offers (which starts
    // below the area's top and has no height): the dialog covers the window, and the content centres itself
    // in it, which it cannot do in an unbounded height.
    const Rect area = visible_area(meta);
    const UiLayoutInfo room{{area.left, area.top}, area.right - area.left, area.bottom - area.top};
    const UiLayoutInfo got = visit_child_measure(props.child, room, meta);
    // The edges are ordered first and then cut to the area: content 900 high placed at 50 in an
    // area that ends at 800 gets 50 to 800.
    st.child.reactive =
        clamped_into(normalised(Rect{got.pos.x, got.pos.y, got.pos.x + got.width, got.pos.y + got.height}), area);
  }
  return UiLayoutInfo{limits.pos, w, h};
}

RectPair Dialog::layout(Rect rect, UiContextData& ctx) {
  if (props.child && !st.unshown) {
    // The measured rect goes in through `st.child.reactive` and is then overwritten by the result,
    // so a layout without a fresh measure would start from the previous layout's answer.
    const RectPair laid = visit_child_layout(props.child, st.child.reactive, ctx);
    st.child = UiWidgetRect{laid.painted, laid.taken};
  }
  return RectPair{rect, rect};
}

std::optional<UiWidgetRect> Dialog::scale_region() {
  UiWidget* w = props.child ? &props.child.held() : nullptr;
  // Follows only the first child at each level, so a region under a later sibling is not found. An
  // empty region ends the search with no result.
  while (w) {
    if (auto* region = w->as_any().downcast<DialogScaleRegion>()) {
      const Rect& r = region->rects.reactive;
      if (r.right > r.left && r.bottom > r.top) return region->rects;
      return std::nullopt;
    }
    UiWidgetList& kids = w->children();
    w = kids.len() > 0 ? &kids.get_mut(0) : nullptr;
  }
  return std::nullopt;
}

void Dialog::place(const UiWidgetRect&, UiContextData& ctx) {
  // Over the whole viewport, whatever slot the top layer gave it: nothing underneath may take a tap.
  const Rect all = ctx.viewport();
  register_placement(node, UiWidgetRect{all, all}, ctx);
  if (!props.child || st.unshown) return;
  const uint8_t suppressed = ctx.meta.hit_suppressed;
  // Bit 0 keeps taps off the content during a transition. Bits set further out survive: 2 becomes
  // 3 for the child and is 2 again afterwards.
  ctx.meta.hit_suppressed = suppressed | (st.trans ? 1 : 0);
  visit_child_place(props.child, st.child, ctx);
  ctx.meta.hit_suppressed = suppressed;
  if (st.trans) {
    const UiWidgetRect scaled = scale_region().value_or(st.child);
    st.trans->prepare_render(scaled.visible, ctx.meta);
  }
}

Color Dialog::mask_color(const UiContextMeta& meta) const {
  Color c = props.bg.value_or(ThemeColor::fg_with_alpha(48)).resolve(meta);
  if (st.trans) {
    // The mask's alpha follows the transition: 48 at a value of 0.5 gives 24. NaN counts as 0, and
    // the clamp keeps the cast to uint8_t within range.
    const float a = std::trunc(static_cast<float>(c.a) * st.trans->anim.value());
    c.a = static_cast<uint8_t>(std::clamp(std::isnan(a) ? 0.0f : a, 0.0f, 255.0f));
  }
  return c;
}

void Dialog::render(UiContextData& ctx) {
  if (st.unshown) return;
  st.rendered = true;
  const Rect mask{0, 0, ctx.meta.viewport_width, ctx.meta.viewport_height};
  std::optional<CtxVertexsBufId> recorded = ctx.push_rect(mask, mask_color(ctx.meta));
  if (!props.child) return;
  if (!st.trans) {
    visit_child_render(props.child, ctx);
    return;
  }
  // Kept for on_animation_frame, which recolours these vertices as the transition advances.
  st.bg_vs_buf = recorded;
  st.trans->render(ctx, node, [&] { visit_child_render(props.child, ctx); });
}

void Dialog::on_animation_frame(uint64_t now_us, UiWidgetAncestors&, UiContext& ctx) {
  if (!st.trans) return;
  SnapshotTransition& t = *st.trans;
  // Read before the tick, so that the end is judged by the direction the transition was running
  // in.
  const bool reverse = t.anim.st & AnimationStatus::REVERSE;
  t.anim.tick(now_us, node);
  if (!t.anim.running()) {
    if (reverse) {
      post_removal(node);
    } else {
      // Without a transition the next place pass stops suppressing the content's taps, and render
      // draws the child directly.
      st.trans.reset();
      st.bg_vs_buf.reset();
      node.mark_dirty(false);
    }
    return;
  }
  t.set_progress(t.anim.value());
  t.composite.refresh(node, ctx);
  if (st.bg_vs_buf) {
    // The mask fades with the content: its four vertices are recoloured in place, no new recording.
    const float w = ctx.meta.viewport_width, h = ctx.meta.viewport_height;
    const Vec2 corners[4] = {{0, 0}, {0, h}, {w, 0}, {w, h}};
    ctx.refresh_vertices(node, *st.bg_vs_buf, corners, Vec2{}, mask_color(ctx.meta));
  }
}

WidgetEventControl Dialog::on_event(BoxedWidgetEvent event, UiWidgetAncestors&, UiContext&) {
  const WidgetEventKind kind = event.item.kind();
  if (kind == WidgetEventKind::Scroll) return WidgetEventControl::proceed(std::move(event));
  std::optional<PointF> tap;
  if (GestureEvent* g = event.item.get<WidgetEventKind::Gesture>(); g && g->gesture) {
    if (auto* t = std::get_if<gesture::Tap>(&g->gesture->ty)) tap = t->pos;
  }
  if (tap) node.post_clear_focus();
  // Apart from scrolling, which returned above, and focus events themselves, an event brings focus
  // back when neither the dialog nor its subtree holds or awaits it.
  if (kind != WidgetEventKind::Focus) focus_if_unfocused();
  if (props.on_close && st.dlg_ref) {
    bool asks = false;
    if (tap && props.mask_close) {
      // Taps on the content's inert parts stay with the content when it marks its scale region. While a
      // transition runs the content takes no taps at all: one where it is drawn is not a tap on the mask
      // either (a quick click on a viewer's tool bar as its bare dialog opens must not close it).
      const std::optional<UiWidgetRect> region = scale_region();
      std::optional<Rect> content;
      if (region) {
        content = region->reactive;
      } else if (st.trans) {
        content = st.child.reactive;
      }
      // With content from 100 to 300 both ways, a tap at (50, 150) asks to close and one at (150,
      // 150) does not. With neither a region nor a transition, a tap that arrives here asks
      // wherever it is.
      asks = !content || !content->contains(tap->x, tap->y);
    }
    if (const auto* key = event.item.get<WidgetEventKind::Key>(); key && *key) {
      // Escape asks even when `mask_close` is off, and only on the press, so the release does not
      // ask a second time.
      asks = asks || ((*key)->state == KeyState::Pressed && (*key)->physical.code() == KeyCode::Escape);
    }
    if (asks) {
      // Works on a copy, so the callback outlives a change to `props.on_close` during the call.
      // Nothing is closed here: the handler gets the handle and decides.
      DialogOnClose f = props.on_close;
      f(*st.dlg_ref);
    }
  }
  return WidgetEventControl::give_back(std::move(event));
}

void Dialog::broadcast_message(AnyRef message) {
  if (props.child) props.child.broadcast_message(message);
}

}  // namespace kgui
