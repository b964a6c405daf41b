#include "kgui/ui/ui_widgets/layout_containers/flex_container.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kgui/ui/ui_context/context_values.h"
#include "klib/macros/fatal.h"

namespace kgui {
namespace {

constexpr float kF32Max = std::numeric_limits<float>::max();
// Context change bits that make every kept child record stale, and those that forget the last measure.
// Layout tolerance, in units squared (0.2 units) or in device pixels.
constexpr float kTolerance2 = 0.04f;
constexpr float kTolerancePx = 0.2f;

// Prepare keeps one record per child; a list that changed length since is a broken invariant.
[[noreturn]] void child_count_broken(size_t kept, size_t now) {
  klib::fatal(fmt::format("internal error: flex container kept {} child records for {} children", kept, now));
}

// The axes of one container: main and cross index.
struct Ax {
  int m;
  int c;
  explicit Ax(bool horizontal) : m(horizontal ? kAxisX : kAxisY), c(horizontal ? kAxisY : kAxisX) {}
};

// A difference that treats equal values (two infinities included) as no difference.
float diff(float a, float b) { return a == b ? 0.0f : a - b; }

float dist2(float dw, float dh) { return dw * dw + dh * dh; }

float gaps(size_t n, float margin) { return n > 0 && margin != 0 ? margin * static_cast<float>(n - 1) : 0.0f; }

float fallback(const UiContextMeta& meta, int axis) {
  return axis == kAxisX ? meta.viewport_width : meta.viewport_height;
}

// Limits at `pos` with `main` and `cross` extents.
UiLayoutInfo limits_at(const Ax& ax, Offset pos, float main, float cross) {
  UiLayoutInfo l{pos, 0, 0};
  extent_of(l, ax.m) = main;
  extent_of(l, ax.c) = cross;
  return l;
}

UiLayoutInfo measure_child(UiWidgetList& children, size_t i, ChildLay& lay, UiContextMeta& meta) {
  const UiLayoutInfo got = visit_child_measure_limited(children.get_mut(i), lay.last_info, meta);
  lay.measured = Size{got.width, got.height};
  lay.laid_slot.reset();
  return got;
}

// The status bits that ask for a new layout of a node (own word) or below it (subtree word).
constexpr uint16_t kLayoutMarks = UiNodeStatus::DIRTY | UiNodeStatus::TREE_CHANGED | UiNodeStatus::LAYOUT_NOW;

// Whether `node` or one of its ancestors asked for layout in its own word. Walks the parent chain one lock at
// a time.
bool marked_here_or_above(const UiNode& node) {
  std::shared_ptr<UiNodeCell> cell = node.v;
  while (cell) {
    if (UiNodeCell::load(cell->status) & kLayoutMarks) return true;
    CellLock lock(*cell);
    std::shared_ptr<UiNodeCell> parent = cell->parent();
    lock.unlock();
    cell = std::move(parent);
  }
  return false;
}

// Tells the children whose kept prepare, rules, measure and layout still stand: nothing in or below the child
// asked for layout, nothing above it changed what it provides (the container and its ancestors asked for
// none in their own words), and the context did not change. Made once per pass of one container.
class Unchanged {
 public:
  Unchanged(const UiNode& node, const UiContextMeta& meta)
      : possible_((meta.changes & kAnyChange) == 0 && !marked_here_or_above(node)) {}
  bool operator()(const UiWidget& child) const {
    return possible_ && (child.ui_node().cell().any_status() & kLayoutMarks) == 0;
  }
  // False when no child counts as unchanged.
  bool possible() const { return possible_; }
  // Every child is unchanged: none of them carries a mark, so the container's subtree word has none either.
  bool all(const UiNode& node) const { return possible_ && (node.subtree_status() & kLayoutMarks) == 0; }

 private:
  bool possible_;
};

// The interval [lo, hi] clamped into [min, max]: the overlap, or an empty interval at the bound nearer to it.
void clamp_span(float& lo, float& hi, float min, float max) {
  lo = std::clamp(lo, min, std::max(min, max));
  hi = std::clamp(hi, min, std::max(min, max));
}

Rect clip_to(Rect r, const Rect& bounds) {
  clamp_span(r.left, r.right, bounds.left, bounds.right);
  clamp_span(r.top, r.bottom, bounds.top, bounds.bottom);
  return r;
}

float rect_start(const Rect& r, int axis) { return axis == kAxisX ? r.left : r.top; }
float rect_extent(const Rect& r, int axis) { return axis == kAxisX ? r.right - r.left : r.bottom - r.top; }

void recompute_totals(const Ax& ax, FlexContainerState& st, const FlexSettings& props) {
  float fixed_min = 0, shrinkable_min = 0, max_sum = 0;
  LayoutDimLimit cross{0, 0};
  float cross_shrink = kF32Max;
  for (const ChildLay& lay : st.child_lays) {
    const LayoutDimLimit& main = lay.flex.range(ax.m);
    const LayoutDimLimit& c = lay.flex.range(ax.c);
    (lay.flex.shrink == 0 ? fixed_min : shrinkable_min) += main.min;
    max_sum += main.max;
    // fmax: a NaN lane takes the other value.
    cross.min = std::fmax(cross.min, c.min);
    cross.max = std::fmax(cross.max, c.max);
    cross_shrink = std::min(cross_shrink, lay.flex.cross_shrink);
  }
  const float g = gaps(st.child_lays.size(), props.ch_margin);
  st.main_lmt = LayoutDimLimit{fixed_min + g, max_sum + g};
  st.main_min_with_shrinked = st.main_lmt.min + shrinkable_min;
  st.cross_lmt = cross;
  st.cross_shrink = cross_shrink;
}

// Positions along the main axis from `origin` + the alignment's start.
void place_along(const Ax& ax, FlexContainerState& st, FlexMainAlign align, float margin, float origin, float free) {
  const FlexMainOffsets off = flex_main_axis_offsets(align, st.child_lays.size(), margin, free);
  float x = origin + off.start;
  for (ChildLay& lay : st.child_lays) {
    axis_of(lay.pos, ax.m) = x;
    x += axis_of(lay.size, ax.m) + off.gap;
  }
}

float main_sum(const Ax& ax, const FlexContainerState& st) {
  float total = 0;
  for (const ChildLay& lay : st.child_lays) total += axis_of(lay.size, ax.m);
  return total;
}

// Measure step 0: re-measures every child at its kept limits; true when none moved and the kept result holds.
bool reuse_last(FlexContainerState& st, const UiNode& node, const FlexSettings& props, UiWidgetList& children,
                const UiLayoutInfo& limits, UiContextMeta& meta) {
  if ((meta.changes & kAnyChange) != 0 || st.child_lays.size() != children.len() || !st.last_lay_info) return false;
  const LastLayInfo& last = *st.last_lay_info;
  if (!(last.props == props.flex)) return false;
  if (!(dist2(diff(last.limits.width, limits.width), diff(last.limits.height, limits.height)) <= kTolerance2)) {
    return false;
  }
  const Unchanged unchanged(node, meta);
  if (unchanged.all(node)) return true;
  for (size_t i = 0; i < st.child_lays.size(); ++i) {
    ChildLay& lay = st.child_lays[i];
    UiWidget& child = children.get_mut(i);
    // Measured again at the same limits, an unchanged child would answer what it answered.
    if (unchanged(child)) continue;
    const UiLayoutInfo got = visit_child_measure(child, lay.last_info, meta);
    lay.laid_slot.reset();
    if (!(dist2(diff(got.width, lay.measured.width), diff(got.height, lay.measured.height)) <= kTolerance2)) {
      st.last_lay_info.reset();
      return false;
    }
  }
  return true;
}

}  // namespace

FlexMainOffsets flex_main_axis_offsets(FlexMainAlign align, size_t n, float margin, float free) {
  const float count = static_cast<float>(std::max<size_t>(n, 1));
  switch (align) {
    case FlexMainAlign::Start: return {margin, 0};
    case FlexMainAlign::Center: return {margin, free * 0.5f};
    case FlexMainAlign::End: return {margin, free};
    case FlexMainAlign::SpaceAround: {
      const float e = free / count;
      return {margin + e, e * 0.5f};
    }
    case FlexMainAlign::SpaceBetween: return {margin + free / static_cast<float>(std::max<size_t>(n, 2) - 1), 0};
  }
  return {margin, 0};
}

namespace flex_engine {

bool collect_child_rules(bool horizontal, FlexContainerState& st, const UiNode& node, const FlexSettings& props,
                         UiWidgetList& children, UiContextData& ctx) {
  const Ax ax(horizontal);
  UiContextMeta& meta = ctx.meta;
  const Unchanged unchanged(node, meta);
  // Nothing below asked for layout and nothing above changed: the kept records and measure stand.
  if (unchanged.all(node) && st.child_lays.size() == children.len() && st.last_lay_info) {
    return false;
  }
  // Records kept from the last prepare; new ones are read whatever their child's marks.
  const size_t kept = st.child_lays.size();
  for (size_t i = 0; i < children.len(); ++i) {
    UiWidget& child = children.get_mut(i);
    if (i < kept && unchanged(child)) continue;
    visit_child_prepare(child, ctx);
  }
  const size_t n = children.len();
  bool changed;
  if ((meta.changes & kRestyleChanges) != 0 || (node.cell().any_status() & UiNodeStatus::LAYOUT_NOW) != 0 ||
      st.child_lays.size() != n) {
    st.child_lays.resize(n);
    changed = true;
  } else {
    changed = !st.last_lay_info.has_value();
  }
  for (size_t i = 0; i < n; ++i) {
    ChildLay& lay = st.child_lays[i];
    lay.flex.finish();
    if (i < kept && unchanged(children.get(i))) continue;
    FlexLays fresh;
    FlexLaysSink sink(fresh, horizontal);
    children.child_size_rules(i, meta, sink);
    fresh.finish();
    if (fresh.rules_differ(lay.flex)) {
      lay.flex = fresh;
      changed = true;
    }
  }
  if (changed || (meta.changes & kAnyChange) != 0) {
    st.last_lay_info.reset();
    recompute_totals(ax, st, props);
  }
  return changed;
}

void size_rules(bool horizontal, const FlexContainerState& st, const FlexSettings& props, SizeRuleSink& sink) {
  const Ax ax(horizontal);
  const LayoutDimLimit main{props.ch_no_shrink ? 0.0f : st.main_lmt.min,
                            props.flex.main_size == FlexMainSize::Max ? kUnbounded : st.main_lmt.max};
  // Width rules first, then height rules.
  emit_dim_rules(sink, kAxisX, ax.m == kAxisX ? main : st.cross_lmt);
  emit_dim_rules(sink, kAxisY, ax.m == kAxisY ? main : st.cross_lmt);
  // The shrink is reported across: how far the children let the container be narrowed across its axis (a
  // column of wrapping texts in a row). Along the axis there is nothing to report, as the main minimum above
  // already leaves the shrinkable children out.
  if (st.cross_shrink > 0) {
    const SizeRule shrink{SizeRuleTag::Shrink, st.cross_shrink, horizontal ? Axes::VERTICAL : Axes::HORIZONTAL};
    sink.rules({&shrink, 1});
  }
}

UiLayoutInfo measure(bool horizontal, FlexContainerState& st, const UiNode& node, const FlexSettings& props,
                     UiWidgetList& children, UiLayoutInfo limits, UiContextMeta& meta) {
  const Ax ax(horizontal);
  if (reuse_last(st, node, props, children, limits, meta)) {
    const UiLayoutInfo& kept = st.last_lay_info->result;
    return UiLayoutInfo{limits.pos, kept.width, kept.height};
  }
  const size_t n = children.len();
  if (st.child_lays.size() != n) child_count_broken(st.child_lays.size(), n);
  const float mw = extent_of(limits, ax.m);
  const float mc = extent_of(limits, ax.c);

  // Reset.
  for (ChildLay& lay : st.child_lays) {
    lay.flex.finish();
    lay.layouted = false;
  }
  st.main_lmt_min = st.main_min_with_shrinked;

  // Fixed children take their natural main size.
  for (size_t i = 0; i < n; ++i) {
    ChildLay& lay = st.child_lays[i];
    LayoutDimLimit& main = lay.flex.range(ax.m);
    if (lay.flex.flex > 0 || main.is_single()) continue;
    lay.last_info = limits_at(ax, limits.pos, kUnbounded, mc);
    float r = extent_of(measure_child(children, i, lay, meta), ax.m);
    if (r == kUnbounded) r = fallback(meta, ax.m);
    // A fixed child takes its natural size out of the space the others share.
    st.main_lmt_min += r - main.min;
    main = LayoutDimLimit{r, r};
  }

  // Children that cannot shrink keep at least their minimum content.
  for (size_t i = 0; i < n; ++i) {
    ChildLay& lay = st.child_lays[i];
    LayoutDimLimit& main = lay.flex.range(ax.m);
    if (lay.flex.shrink > 0 || main.is_single()) continue;
    if (!(main.min == 0 || props.ch_no_shrink)) continue;
    lay.last_info = limits_at(ax, limits.pos, props.ch_no_shrink ? kUnbounded : 0.0f, mc);
    float m = extent_of(measure_child(children, i, lay, meta), ax.m);
    if (props.ch_no_shrink && m == kUnbounded) {
      lay.last_info = limits_at(ax, limits.pos, 0, mc);
      m = extent_of(measure_child(children, i, lay, meta), ax.m);
    }
    if (m > 0) {
      // The used length grows by what the minimum actually grew, so it stays the sum of the minimums.
      const float raised = std::min(m, main.max);
      st.main_lmt_min += raised - main.min;
      main.min = raised;
    }
  }

  // Shrinking: only the used length moves; children that do not fit are clipped at layout. Each pass
  // strictly lowers the used length, so the loop ends.
  while (mw < st.main_lmt_min && n > 0) {
    float total = 0;
    for (const ChildLay& lay : st.child_lays) total += lay.flex.shrink;
    if (total == 0) break;
    const float per_unit = (st.main_lmt_min - mw) / total;
    float reduction = 0;
    for (const ChildLay& lay : st.child_lays) {
      if (!(lay.flex.shrink > 0)) continue;
      const float min = lay.flex.range(ax.m).min;
      reduction += lay.flex.shrink * (std::isnan(per_unit) ? min : std::min(min, per_unit));
    }
    // The reduction never exceeds the excess; rounding may make it, and the used length must not fall below
    // the limit (a Min container would come out negative at a limit of 0).
    const float next = std::max(st.main_lmt_min - reduction, mw);
    if (reduction == 0 || !(next < st.main_lmt_min)) break;
    st.main_lmt_min = next;
  }

  // Main size.
  float target;
  bool content_sized;
  switch (props.flex.main_size) {
    case FlexMainSize::Max:
      content_sized = mw == kUnbounded;
      target = content_sized ? st.main_lmt.max : mw;
      break;
    case FlexMainSize::Min:
      content_sized = false;
      target = std::min(mw, st.main_lmt_min);
      break;
    case FlexMainSize::NoSpace:
    default:
      content_sized = true;
      target = std::min(mw, st.main_lmt.max);
      break;
  }
  const float main_size = std::max(target, st.main_lmt_min);
  float free = main_size == kUnbounded ? kUnbounded : std::max(main_size - st.main_lmt_min, 0.0f);

  // Growing by weight; a child that takes less than offered, or reaches its maximum, is frozen.
  const float tolerance = kTolerancePx / meta.scale;
  float per_unit = 0;
  for (uint32_t pass = 0; free > 0 && pass < meta.layout_cycle_limit; ++pass) {
    float weights = 0;
    for (const ChildLay& lay : st.child_lays) {
      if (!lay.flex.range(ax.m).is_single()) weights += lay.flex.flex;
    }
    if (weights == 0) break;
    per_unit = free == kUnbounded ? kUnbounded : free / weights;
    bool froze = false;
    for (size_t i = 0; i < n; ++i) {
      ChildLay& lay = st.child_lays[i];
      LayoutDimLimit& main = lay.flex.range(ax.m);
      if (main.is_single()) continue;
      const float a = main.min;
      const float b = main.max;
      const float offer = a + lay.flex.flex * per_unit;
      lay.last_info = limits_at(ax, limits.pos, offer, mc);
      float m = extent_of(measure_child(children, i, lay, meta), ax.m);
      if (m == kUnbounded) m = fallback(meta, ax.m);
      if (m >= b) {
        main = LayoutDimLimit{b, b};
      } else if (m < offer && offer - m > tolerance) {
        main = LayoutDimLimit{m, m};
      } else {
        continue;
      }
      // What the frozen child took beyond its minimum; a child measured past its maximum takes only that.
      free -= main.min - a;
      froze = true;
    }
    if (!froze) break;
  }

  // Final main sizes.
  bool grew = false;
  for (ChildLay& lay : st.child_lays) {
    LayoutDimLimit& main = lay.flex.range(ax.m);
    if (!main.is_single()) {
      main.min = main.min + lay.flex.flex * per_unit;
      grew = true;
    }
    axis_of(lay.size, ax.m) = main.min;
  }
  if (grew) free = 0;

  // Main positions, then cross positions at the limits' pos.
  place_along(ax, st, content_sized ? FlexMainAlign::Start : props.flex.main_align, props.ch_margin,
              axis_of(limits.pos, ax.m), free);
  for (ChildLay& lay : st.child_lays) axis_of(lay.pos, ax.c) = axis_of(limits.pos, ax.c);

  // Cross sizes at the final main sizes.
  const float cross_offer = std::min(st.cross_lmt.max, mc);
  float cross = 0;
  for (size_t i = 0; i < n; ++i) {
    ChildLay& lay = st.child_lays[i];
    if (!lay.layouted) {
      lay.last_info =
          limits_at(ax, lay.pos, main_size == kUnbounded ? kUnbounded : axis_of(lay.size, ax.m), cross_offer);
      axis_of(lay.size, ax.c) = extent_of(measure_child(children, i, lay, meta), ax.c);
      lay.layouted = true;
    }
    cross = std::max(cross, axis_of(lay.size, ax.c));
  }
  if (cross == kUnbounded) cross = fallback(meta, ax.c);

  const float main_result = content_sized ? main_sum(ax, st) + gaps(n, props.ch_margin) : main_size;
  UiLayoutInfo result{limits.pos, 0, 0};
  extent_of(result, ax.m) = main_result;
  extent_of(result, ax.c) = cross;
  st.top_left = limits.pos;
  st.last_lay_info = LastLayInfo{limits, props.flex, result};
  return result;
}

RectPair layout(bool horizontal, FlexContainerState& st, const UiNode& node, const FlexSettings& props,
                UiWidgetList& children, Rect rect, UiContextData& ctx) {
  const Ax ax(horizontal);
  const Unchanged unchanged(node, ctx.meta);
  const size_t n = st.child_lays.size();
  if (children.len() != n) child_count_broken(n, children.len());
  const float main_extent = rect_extent(rect, ax.m);
  const float cross_extent = rect_extent(rect, ax.c);
  const float cross_start = rect_start(rect, ax.c);
  const float measured = st.last_lay_info ? extent_of(st.last_lay_info->result, ax.m) : 0.0f;

  // Re-alignment when the rectangle's main size is not the measured one.
  if (props.flex.main_align != FlexMainAlign::Start && !(std::fabs(diff(measured, main_extent)) <= 0.2f)) {
    const float free = std::max(main_extent - (main_sum(ax, st) + gaps(n, props.ch_margin)), 0.0f);
    place_along(ax, st, props.flex.main_align, props.ch_margin, axis_of(st.top_left, ax.m), free);
  }
  const bool stretch = props.flex.cross_align == FlexCrossAlign::Stretch;
  const float shift = rect_start(rect, ax.m) - axis_of(st.top_left, ax.m);

  // The children to lay out: those whose main extent meets the shown area, when the positions only grow.
  const ShownArea* area = props.ch_margin >= 0 ? ctx.meta.find<ShownArea>() : nullptr;
  const std::optional<Rect> shown =
      area && area->horizontal == horizontal ? std::optional<Rect>(area->rect) : std::nullopt;
  // Kept layouts were made for the kept area: a child container culled its own children by it.
  const bool same_area = shown == st.shown_area;
  st.shown_area = shown;
  st.shown_begin = 0;
  st.shown_end = n;
  st.shown_marked.clear();
  if (shown) {
    const float lo = rect_start(*shown, ax.m);
    const float hi = lo + rect_extent(*shown, ax.m);
    auto start = [&](const ChildLay& lay) { return axis_of(lay.pos, ax.m) + shift; };
    st.shown_begin =
        static_cast<size_t>(std::partition_point(st.child_lays.begin(), st.child_lays.end(),
                                                 [&](const ChildLay& lay) {
                                                   return start(lay) + axis_of(lay.size, ax.m) <= lo && start(lay) < lo;
                                                 }) -
                            st.child_lays.begin());
    st.shown_end = static_cast<size_t>(
        std::partition_point(st.child_lays.begin() + static_cast<ptrdiff_t>(st.shown_begin), st.child_lays.end(),
                             [&](const ChildLay& lay) { return start(lay) < hi; }) -
        st.child_lays.begin());
    // A child out of sight that asked for layout is laid out and placed all the same: what it does next (a
    // reveal request) reads where it is.
    if ((node.subtree_status() & kLayoutMarks) != 0 || !unchanged.possible()) {
      for (size_t i = 0; i < n; ++i) {
        if ((i < st.shown_begin || i >= st.shown_end) && !unchanged(children.get(i))) st.shown_marked.push_back(i);
      }
    }
  }

  Rect painted = rect;
  auto lay_out = [&](size_t i) {
    ChildLay& lay = st.child_lays[i];
    if (stretch && axis_of(lay.size, ax.c) != cross_extent) {
      axis_of(lay.size, ax.c) = cross_extent;
      lay.layouted = false;
    }
    // A child larger than the rectangle across is cut to it; its measured size is kept for the next measure.
    const float s = std::min(axis_of(lay.size, ax.c), cross_extent);
    float y = cross_start;
    switch (props.flex.cross_align) {
      case FlexCrossAlign::Center: y = cross_align_center(cross_start, s, cross_extent); break;
      case FlexCrossAlign::End: y = cross_align_end(cross_start, s, cross_extent); break;
      default: y = cross_align_start(cross_start, s, cross_extent); break;
    }
    Offset lo, hi;
    axis_of(lo, ax.m) = axis_of(lay.pos, ax.m) + shift;
    axis_of(hi, ax.m) = axis_of(lo, ax.m) + axis_of(lay.size, ax.m);
    axis_of(lo, ax.c) = y;
    axis_of(hi, ax.c) = y + s;
    const Rect slot = clip_to(Rect{lo.x, lo.y, hi.x, hi.y}, rect);
    UiWidget& child = children.get_mut(i);
    if (!lay.layouted) {
      lay.last_info = limits_of(slot);
      const UiLayoutInfo got = visit_child_measure(child, lay.last_info, ctx.meta);
      lay.measured = Size{got.width, got.height};
      lay.layouted = true;
      lay.laid_slot.reset();
    }
    if (!(lay.laid_slot == slot && same_area && unchanged(child))) {
      lay.laid = visit_child_layout(child, slot, ctx);
      lay.laid_slot = slot;
    }
    lay.ui_rects = RectPair{clip_to(lay.laid.taken, rect), lay.laid.painted};
    painted = union_rect(painted, lay.laid.painted);
  };
  for (size_t i : st.shown_marked) {
    if (i < st.shown_begin) lay_out(i);
  }
  for (size_t i = st.shown_begin; i < st.shown_end; ++i) lay_out(i);
  for (size_t i : st.shown_marked) {
    if (i >= st.shown_end) lay_out(i);
  }
  return RectPair{rect, painted};
}

void place_children(const FlexContainerState& st, UiWidgetList& children, UiContextData& ctx) {
  const size_t n = std::min(st.child_lays.size(), children.len());
  auto place = [&](size_t i) { visit_child_place(children.get_mut(i), placement_of(st.child_lays[i].ui_rects), ctx); };
  for (size_t i : st.shown_marked) {
    if (i < st.shown_begin && i < n) place(i);
  }
  for (size_t i = st.shown_begin; i < std::min(st.shown_end, n); ++i) place(i);
  for (size_t i : st.shown_marked) {
    if (i >= st.shown_end && i < n) place(i);
  }
}

void render_children(const FlexContainerState& st, UiWidgetList& children, UiContextData& ctx) {
  const size_t n = std::min(st.shown_end, children.len());
  for (size_t i = st.shown_begin; i < n; ++i) visit_child_render(children.get_mut(i), ctx);
}

void broadcast(UiWidgetList& children, AnyRef message) {
  for (size_t i = 0; i < children.len(); ++i) children.get_mut(i).broadcast_message(message);
}

std::string debug(const FlexSettings& props, const FlexContainerState& st) {
  return fmt::format(
      "ch_no_shrink: {}, flex: {{ main_size: {}, main_align: {}, cross_align: {} }}, ch_margin: {}, "
      "main_lmt: ({}, {}), cross_lmt: ({}, {}), child_lays: {}",
      props.ch_no_shrink, static_cast<int>(props.flex.main_size), static_cast<int>(props.flex.main_align),
      static_cast<int>(props.flex.cross_align), props.ch_margin, st.main_lmt.min, st.main_lmt.max, st.cross_lmt.min,
      st.cross_lmt.max, st.child_lays.size());
}

}  // namespace flex_engine
}  // namespace kgui
