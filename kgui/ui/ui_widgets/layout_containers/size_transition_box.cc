/*
 * Eases a box from its old size to its child's new one. Measuring stores the child's natural size
 * but reports the size the box shows; the next placement compares the two and, when they differ
 * enough, starts or retargets a transition. Each animation frame then moves the shown size and
 * marks the node, so that the next measure reports the new value. The sizes in `st` carry this
 * loop from pass to pass, so measure must come before place.
 */
#include "kgui/ui/ui_widgets/layout_containers/size_transition_box.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kgui/timer/ui_timer.h"
#include "kgui/ui/ui_context/context_values.h"
#include "kgui/ui/ui_widgets/ui_boxs/safe_area.h"

namespace kgui {
namespace {

constexpr uint64_t kDurationUs = 250'000;

// Squared, so the limits it is held against are squared too: 0.04 stands for 0.2 units.
float dist2(Size a, Size b) {
  const float dw = a.width - b.width;
  const float dh = a.height - b.height;
  return dw * dw + dh * dh;
}

Size size_of(const Rect& r) { return Size{r.right - r.left, r.bottom - r.top}; }

Rect clamped(const Rect& r, const Rect& bounds) {
  const Interval x = clamp_interval({r.left, r.right}, {bounds.left, bounds.right});
  const Interval y = clamp_interval({r.top, r.bottom}, {bounds.top, bounds.bottom});
  return Rect{x.lo, y.lo, x.hi, y.hi};
}

// Whether `extent` logical units cover at least one whole device pixel (NaN and negative do not).
bool covers_a_pixel(float extent, float scale) { return extent * scale >= 1; }

}  // namespace

std::string SizeTransitionBox::debug() const {
  return fmt::format(
      "SizeTransitionBox {{ ui_node: UiNode({:#x}), props: SizeTransitionBoxProps {{ lay_on_transition_size: {}, "
      "child: {} }}, st: State {{ ever_layed: {}, ch_size: ({}, {}), last_size: ({}, {}), anim: {} }} }}",
      node.id(), props.lay_on_transition_size, child_debug(), st.ever_layed, st.ch_size.width, st.ch_size.height,
      st.last_size.width, st.last_size.height, st.anim ? st.anim->ctl.debug() : "None");
}

UiLayoutInfo SizeTransitionBox::measure(UiLayoutInfo limits, UiContextMeta& meta) {
  const UiLayoutInfo measured = SingleChildBox::measure(limits, meta);
  st.ch_size = Size{measured.width, measured.height};
  // A box settled at height 200 whose child grows to 300 still answers 200 here; once the eased
  // value reaches 0.5 it answers 250.
  if (!st.ever_layed) return measured;
  const Size shown = st.anim ? st.anim->size : st.last_size;
  return UiLayoutInfo{limits.pos, shown.width, shown.height};
}

void SizeTransitionBox::transition_to(Size from, Size child, const UiContextMeta& meta) {
  if (AnimationState* a = st.anim.get()) {
    // Placements during a transition come through here again, so an unchanged target must not
    // restart it.
    if (a->end == child) return;
    // Starting from the shown size avoids a jump: halfway from 200 to 300, a new target of 400
    // gives a run from 250 to 400.
    a->start = a->size;
    a->end = child;
    // Far enough along: a fresh timeline from here; early on, the running one simply aims at the new end.
    if (a->ctl.value() >= 0.1f) {
      a->ctl.last_t = 0;
      a->ctl.play_forward(ui_clock_now(), node);
    }
    return;
  }
  const float pixel = 0.2f / meta.scale;
  // The negated test also returns for a NaN distance. At scale 2 the limit is 0.1 units.
  if (!(dist2(st.last_end_ch_size, child) > pixel * pixel)) return;
  const UiAnimations* animations = meta.find<UiAnimations>();
  const bool timed = animations == nullptr || animations->enabled;
  st.anim = std::make_unique<AnimationState>(AnimationState{
      .ctl = AnimationController(std::make_unique<CurveOfEasingFunc>(EaseInOutCubic), timed ? kDurationUs : 0),
      .size = from,
      .start = from,
      .end = child});
  st.anim->ctl.play_forward(ui_clock_now(), node);
}

void SizeTransitionBox::place(const UiWidgetRect& place, UiContextData& ctx) {
  place_self(place, ctx);
  const Rect& r = place.reactive;
  const bool was = std::exchange(st.ever_layed, true);
  const Size size = size_of(r);
  st.last_size = size;
  const Size c = st.ch_size;
  UiWidget* child = this->child();

  if (!was || dist2(size, c) <= 0.04f) {
    st.last_end_ch_size = c;
    if (child) visit_child_place(*child, placement_of(visit_child_layout(*child, r, ctx)), ctx);
    return;
  }
  transition_to(size, c, ctx.meta);
  // The size change is eased even when there is no child to place.
  if (child == nullptr) return;

  Rect k = r;
  if (props.lay_on_transition_size) {
    // Goes to the child directly, since this box's own measure would overwrite `st.ch_size`, the
    // target, with the size of the moment.
    visit_child_measure(*child, UiLayoutInfo{{r.left, r.top}, size.width, size.height}, ctx.meta);
  } else {
    const float x1 = r.left + c.width;
    const float y1 = r.top + c.height;
    k = Rect{std::min(r.left, x1), std::min(r.top, y1), std::max(r.left, x1), std::max(r.top, y1)};
  }
  // The child's hit rectangles are clipped to the box while it differs from the child.
  std::vector<Rect>& clips = ctx.current().clip_rects;
  clips.push_back(clamped(r, clips.empty() ? ctx.viewport() : clips.back()));
  visit_child_place(*child, placement_of(visit_child_layout(*child, k, ctx)), ctx);
  // Read again because the child's passes ran in between; the pop matches the push above.
  std::vector<Rect>& after = ctx.current().clip_rects;
  if (!after.empty()) after.pop_back();
}

void SizeTransitionBox::on_animation_frame(uint64_t now_us, UiWidgetAncestors&, UiContext&) {
  AnimationState* a = st.anim.get();
  if (a == nullptr) return;
  a->ctl.tick(now_us, node);
  const float e = a->ctl.value();
  a->size = Size{a->start.width * (1 - e) + a->end.width * e, a->start.height * (1 - e) + a->end.height * e};
  if (!a->ctl.running()) {
    // Measure falls back on `last_size` once `anim` is gone, so without this it would report the
    // last placement, say 298 instead of 300. The end must be copied before the reset frees it.
    st.last_size = st.last_end_ch_size = a->end;
    st.anim.reset();
  }
  node.mark_dirty(false);
}

void SizeTransitionBox::render(UiContextData& ctx) {
  UiWidget* child = this->child();
  if (child == nullptr) return;
  Rect v;
  {
    UiNodeCell& cell = node.cell();
    CellLock lock(cell);
    v = cell.rect.visible;
  }
  v = clamped(v, ctx.viewport());
  const RenderRow& row = ctx.current();
  if (row.clip < ctx.render_buffers.clips.size()) v = clamped(v, ctx.render_buffers.clips[row.clip]);
  const float scale = ctx.meta.scale;
  // Tested after clamping, so a box mostly clipped away is skipped too; at scale 2, a height of
  // 0.4 is 0.8 pixels and draws nothing.
  if (!covers_a_pixel(v.bottom - v.top, scale) || !covers_a_pixel(v.right - v.left, scale)) return;
  const auto pushed = ctx.push_clip(v);
  visit_child_render(*child, ctx);
  ctx.restore_clip(pushed);
}

}  // namespace kgui
