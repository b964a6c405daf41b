/*
 * Turns gestures, keys and selector events into one selection that can run over several texts.
 * on_event translates an event into a command, run_cmd turns the command's point into an anchor
 * and a focus point, and select_between looks for the carets nearest to them. Clearing, selecting
 * and collecting all reach the texts through walk_texts. What lasts between events sits in st: the
 * two ends, each a node plus an index that is looked up in the tree again when needed, and the
 * press point of a drag.
 */
#include "kgui/ui/ui_widgets/ui_texts/select_region.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "kgui/app_event/recognized_gesture.h"
#include "kgui/localization/toolkit_text_ids.h"
#include "kgui/text/text_edit_ev_manager/text_edit_ev_manager.h"
#include "kgui/ui/ui_context/context_values.h"
#include "kgui/ui/ui_context/hit_rects.h"
#include "kgui/ui/ui_str.h"
#include "kgui/ui/ui_widget/node_placement.h"
#include "kgui/ui/ui_widgets/ui_texts/selectable_text.h"
#include "kgui/ui/ui_widgets/ui_texts/text_ed_common.h"
#include "klib/macros/fatal.h"

namespace kgui {
namespace {

// A point before (after) every text: the text is selected from its beginning (to its end).
constexpr float kFar = 3.4028235e38f;
// Both marks are finite, so they also work as corners of a span that every rectangle meets.
// index_for recognises them by exact comparison, so they must be passed on unchanged, not offset
// or scaled.
constexpr Offset kBefore{-kFar, -kFar};
constexpr Offset kAfter{kFar, kFar};
// How far, in device pixels, a widget's rectangle is grown for the walks' tests.
constexpr float kSlackPx = 1.1f;
// A position's caret centres count as the points once they lie this close, in device pixels.
constexpr float kSnapPx = 0.2f;
// The passes that snap the points to caret centres before the final one.
constexpr uint32_t kLastSnapPass = 7;
// A region provides SelRegionOnLayer for this many frames after it was last placed.
constexpr uint16_t kLayerFrames = 16;

float dist2(Offset p, Offset q) { return (p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y); }
Offset center(const Rect& r) { return Offset{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// The region's binding of its selector: "Copy"; events go to the SelectRegion among the sender's ancestors.
struct RegionSelectorTys final : TextSelectorTys {
  std::vector<SelectorOptionSpec> default_options() const override { return {{0, kCopyText}}; }
  // The selector types object holds no region, because one constant serves all regions. The region
  // is therefore found among the ancestors at the time of the event.
  void on_selector_event(const SelectorEvent& event, UiWidgetAncestors& ancestors, UiContext& ctx) const override {
    for (size_t i = 0; i < ancestors.len(); ++i) {
      if (SelectRegion* region = ancestors.get(i)->as_any().downcast<SelectRegion>()) {
        region->on_selector_event(event, ctx);
        return;
      }
    }
    klib::fatal("internal error: a select region's selector outside its region");
  }
};

const RegionSelectorTys kRegionSelectorTys;

// A widget without an age counts as not placed. Age 0 or 1 passes, so a walk made before this
// frame's placing still finds last frame's widgets.
bool placed_recently(const NodePlacement& p) { return p.age && *p.age <= 1; }

// The widget the walks start from: the first widget under the region placed in this frame or the last, or the
// first selectable text, following only children; none where the tree branches before one is found.
UiWidget* start_widget(UiWidget& child, const UiContextData& ctx) {
  UiWidget* w = &child;
  for (;;) {
    if (placed_recently(node_placement(w->ui_node(), ctx))) return w;
    if (SelectableText* t = w->as_selectable_text(); t && t->is_selectable()) return w;
    UiWidgetList& kids = w->children();
    // A leaf ends the search just as a branch does. The walk then visits nothing, so no text is
    // cleared or selected.
    if (kids.len() != 1) return nullptr;
    w = &kids.get_mut(0);
  }
}

// The selectable texts under the region that meet the span between `a` (the upper point) and `b`, in child
// order, each with its share of the span: in a column the texts between the ends get (kBefore, kAfter).
// Only widgets on the start widget's layer and row are searched, so popups inside the region are not.
template <class Visit>
void walk_texts(UiWidget& child, Offset a, Offset b, const UiContextData& ctx, Visit&& visit) {
  UiWidget* start = start_widget(child, ctx);
  if (start == nullptr) return;
  const NodePlacement at = node_placement(start->ui_node(), ctx);
  // Dividing by the scale turns device pixels into the units of the rectangles: at scale 2 the
  // slack is 0.55.
  const float slack = kSlackPx / ctx.meta.scale;
  struct Frame {
    UiWidget* w;
    Offset a, b;
  };
  // The frames hold raw widget pointers, so a visitor must not add or remove widgets while the
  // walk runs.
  std::vector<Frame> stack;
  stack.reserve(256);
  stack.push_back({start, a, b});
  while (!stack.empty()) {
    const Frame f = stack.back();
    stack.pop_back();
    // A text is visited before its children. The start widget gets here without a rectangle test,
    // so a visitor that needs the point to be inside must test that itself.
    if (SelectableText* t = f.w->as_selectable_text(); t && t->is_selectable()) visit(*f.w, *t, f.a, f.b);
    // Being the upper point says nothing about x: `a` may lie to the right of `b`, so the corners
    // are sorted before the overlap test.
    const Rect span{std::min(f.a.x, f.b.x), std::min(f.a.y, f.b.y), std::max(f.a.x, f.b.x), std::max(f.a.y, f.b.y)};
    const bool across = f.w->flex_axis() == 1;
    UiWidgetList& kids = f.w->children();
    const size_t first = stack.size();
    for (size_t i = 0; i < kids.len(); ++i) {
      UiWidget& c = kids.get_mut(i);
      const NodePlacement p = node_placement(c.ui_node(), ctx);
      Frame cf{&c, f.a, f.b};
      // A child without a recent placement is neither skipped nor given new points. It passes its
      // parent's span on, so texts below an unplaced wrapper are still reached.
      if (placed_recently(p)) {
        if (p.layer != at.layer || p.row != at.row) continue;
        const Rect r = p.rect.reactive;
        // The test uses the parent's points, not the replaced ones in cf, which take effect one
        // level down. A child that misses the span drops out with its whole subtree.
        if (r.left - slack > span.right || r.right + slack < span.left || r.top - slack > span.bottom ||
            r.bottom + slack < span.top) {
          continue;
        }
        // Example for a column with slack 1, texts at y 0-20, 20-40 and 40-60, and a span from y
        // 10 to y 50. The first text keeps `a` and gets kAfter (21 <= 50). The second gets both
        // marks (10 < 19, 41 <= 50). The third gets kBefore and keeps `b` (61 > 50).
        const float lo = (across ? r.left : r.top) - slack, hi = (across ? r.right : r.bottom) + slack;
        if ((across ? f.a.x : f.a.y) < lo) cf.a = kBefore;
        if (hi <= (across ? f.b.x : f.b.y)) cf.b = kAfter;
      }
      stack.push_back(cf);
    }
    // The stack pops from its end, so the children just pushed are reversed to come out in child
    // order. Frames below `first` belong to later siblings of outer levels and stay put.
    // selected_text relies on this order.
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
  }
}

// The text's index at a point of a walk's span.
uint32_t index_for(const SelectableText& t, Offset p, const UiContextMeta& meta) {
  if (p.y == -kFar) return 0;
  if (p.y == kFar) return t.text_len();
  return t.index_at_point(meta, p);
}

}  // namespace

std::string SelectRegionChildren::debug() const {
  return shown ? fmt::format("({}, {})", selector->debug(), child.debug()) : fmt::format("({})", child.debug());
}

// The child's index depends on `shown`: 1 while the selector is shown, otherwise 0. An index must
// not be kept across a change of `shown`.
UiWidget& SelectRegionChildren::get_mut(size_t i) {
  if (i >= len()) out_of_range(i, len());
  if (shown && i == 0) return *selector;
  return child;
}

// The selector is created with the region and merely hidden, so selector() has an object to return
// before it is first shown.
SelectRegion::SelectRegion(SelectRegionProps props)
    : kids_(std::move(props.child), std::make_unique<TextSelector>(TextSelectorProps{}, kRegionSelectorTys)) {
  node.add_interest(UiNodeInterest::POINTER | UiNodeInterest::HOVER | UiNodeInterest::GESTURES | UiNodeInterest::KEYS);
  node.set_touch_flags(0x20);
  node.cell().status.fetch_or(UiNodeStatus::DIRTY | UiNodeStatus::TREE_CHANGED);
}

UiWidgetBox in_select_region(UiWidgetBox child) {
  // Just the outermost widget is asked. A region deeper inside `child` does not stop a second one
  // from being put around it.
  if (child.is_select_region()) return child;
  return SelectRegion::boxed(std::move(child));
}

std::string SelectRegion::debug() const {
  auto pos = [](const std::optional<RegionTextPos>& p) {
    return p ? fmt::format("Some(({}, UiNode({:#x})))", p->index, p->text.id()) : std::string("None");
  };
  return fmt::format(
      "SelectRegion {{ ui_node: UiNode({:#x}), st: {{ show_selector: {}, dragging: {}, select_start: {}, "
      "select_end: {} }}, children: {} }}",
      node.id(), kids_.shown, st.dragging, pos(st.select_start), pos(st.select_end), kids_.debug());
}

// run_cmd takes one reading at the press and another at each drag step; their difference is how
// far the content moved in between.
Offset SelectRegion::child_top_left() const {
  UiNodeCell& cell = kids_.child.ui_node().cell();
  CellLock lock(cell);
  return Offset{cell.rect.reactive.left, cell.rect.reactive.top};
}

void SelectRegion::apply_context(UiContextMeta& meta, ContextPhase) {
  if (has_selection()) meta.provide(IsAnyWgSelecting{});
  UiNodeCell& cell = node.cell();
  CellLock lock(cell);
  // The cast makes the difference wrap modulo 65536, so the test survives an overflow of the
  // counter: counter 3 and stamp 65530 give 9 frames, which is still recent.
  if (cell.placed_stamp && static_cast<uint16_t>(meta.place_counter - *cell.placed_stamp) <= kLayerFrames) {
    meta.provide(SelRegionOnLayer{static_cast<uint32_t>(cell.layer), cell.row});
  }
}

void SelectRegion::prepare(UiContextData& ctx) {
  if (kids_.shown) {
    // The minimum font size is meant for the selector alone. Cutting the log back to the mark
    // removes it before the child is prepared.
    const size_t mark = ctx.meta.push_log_len();
    ctx.meta.push_min_font_13();
    visit_child_prepare(selector(), ctx);
    ctx.meta.truncate_provided(mark);
  }
  visit_child_prepare(child(), ctx);
}

UiLayoutInfo SelectRegion::measure(UiLayoutInfo limits, UiContextMeta& meta) {
  return visit_child_measure(child(), limits, meta);
}

RectPair SelectRegion::layout(Rect rect, UiContextData& ctx) { return visit_child_layout(child(), rect, ctx); }

void SelectRegion::place(const UiWidgetRect& place, UiContextData& ctx) {
  if (has_selection() && ((ctx.meta.changes & kAnyChange) != 0 || (node.cell().any_status() & 0x07) != 0)) {
    st.ui_changed_for_select = true;
  }
  // Exactly one of the two place_self calls below runs, so the region is not registered twice in a
  // frame.
  const bool self_last = st.dragging && has_selection();
  if (!self_last) place_self(place, ctx);
  visit_child_place(child(), place, ctx);
  if (self_last) place_self(place, ctx);
  // The selector has no part in measure or layout, so it gets an empty rectangle here. It comes
  // last, as in render, where it is drawn over the child.
  if (kids_.shown) visit_child_place(selector(), {}, ctx);
}

void SelectRegion::render(UiContextData& ctx) {
  visit_child_render(child(), ctx);
  if (kids_.shown) visit_child_render(selector(), ctx);
}

void SelectRegion::broadcast_message(AnyRef message) {
  if (kids_.shown) selector().broadcast_message(message);
  child().broadcast_message(message);
}

std::optional<SelectRegion::Found> SelectRegion::resolve(const RegionTextPos& pos) {
  std::vector<uint32_t> path;
  // The path lists child indices from the text upwards, so the loop below reads it backwards to
  // descend from the child.
  if (!pos.text || !pos.text.index_path_to(child().ui_node().id(), path)) return std::nullopt;
  UiWidget* w = &child();
  for (auto i = path.rbegin(); i != path.rend(); ++i) {
    UiWidgetList& kids = w->children();
    if (*i >= kids.len()) return std::nullopt;
    w = &kids.get_mut(*i);
  }
  // The indices alone are not proof: after a list changed they may lead to another widget.
  // Comparing the node rejects that case.
  SelectableText* t = w->ui_node() == pos.text ? w->as_selectable_text() : nullptr;
  if (t == nullptr) return std::nullopt;
  return Found{w, t};
}

std::optional<Rect> SelectRegion::caret_of(const RegionTextPos& pos, const UiContextMeta& meta) {
  const std::optional<Found> found = resolve(pos);
  if (!found) return std::nullopt;
  const uint64_t len = found->text->text_len();
  // The minimum is taken in 64 bits and narrowed afterwards, so a large index cannot wrap. Index
  // 12 in a text that shrank to 8 gives the caret at 8.
  return found->text->caret_rect(static_cast<uint32_t>(std::min(pos.index, len)), meta);
}

void SelectRegion::clear_all_selections(const UiContextData& ctx) {
  // The span from kBefore to kAfter meets every rectangle, so position excludes no text. Layer and
  // row still do, as in any walk.
  walk_texts(child(), kBefore, kAfter, ctx,
             [&](UiWidget&, SelectableText& t, Offset, Offset) { t.set_selection(std::nullopt, ctx.meta); });
  st.ui_changed_for_select = false;
}

void SelectRegion::clear_all(const UiContextData& ctx) {
  clear_all_selections(ctx);
  st.select_start.reset();
  st.select_end.reset();
}

void SelectRegion::select_between(Offset p0, Offset p1, bool keep_start, const UiContextData& ctx) {
  select_pass(p0, p1, keep_start, 0, ctx);
}

// Passes 0 to 7 look for the carets nearest to the points and repeat from those carets' centres
// until both hold still. Pass 8 walks once more and writes the selections. Recursion ends there,
// so texts see one result and not the steps towards it.
void SelectRegion::select_pass(Offset p0, Offset p1, bool keep_start, uint32_t pass, const UiContextData& ctx) {
  const bool final_pass = pass > kLastSnapPass;
  // Clearing once is enough because the snapping passes write nothing to the texts. It also
  // unselects texts that the new span no longer meets.
  if (pass == 0) clear_all_selections(ctx);
  const UiContextMeta& meta = ctx.meta;
  // The walk runs from the upper point down; each text's share keeps the given orientation.
  const bool swapped = p1.y < p0.y;
  struct Candidate {
    RegionTextPos pos;
    float d2;
  };
  std::optional<Candidate> start, end;
  // The walk does not know which text holds an end, so each text offers its own carets and the
  // nearest to the point wins. On a tie the earlier text stays.
  auto offer = [](std::optional<Candidate>& best, uint32_t index, const UiNode& text, Offset c, Offset p) {
    const float d2 = dist2(c, p);
    if (!best || d2 < best->d2) best = Candidate{{index, text}, d2};
  };
  walk_texts(child(), swapped ? p1 : p0, swapped ? p0 : p1, ctx,
             [&](UiWidget& w, SelectableText& t, Offset a, Offset b) {
               const uint32_t ia = index_for(t, a, meta), ib = index_for(t, b, meta);
               const uint32_t lo = std::min(ia, ib), hi = std::max(ia, ib);
               // A backward selection is written with its larger index first. Example: press at
               // index 4 of the lower text and drag up to index 6 of an upper text of length 10.
               // The upper one gets (10, 6), the lower one (4, 0), and the ends become 4 in the
               // lower and 6 in the upper.
               const uint32_t from = swapped ? hi : lo, to = swapped ? lo : hi;
               if (final_pass) t.set_selection(std::pair{from, to}, meta);
               offer(start, from, w.ui_node(), center(t.caret_rect(from, meta)), p0);
               offer(end, to, w.ui_node(), center(t.caret_rect(to, meta)), p1);
             });
  // No text meets the span: the selection collapses onto the old anchor, or stays absent if there
  // is none.
  if (!start) {
    st.select_end = st.select_start;
    return;
  }
  if (!end) end = start;
  // With a kept anchor, c0 below is that anchor's caret centre and not the caret nearest to p0, so
  // a following pass walks from the anchor.
  if (!(keep_start && st.select_start)) st.select_start = start->pos;
  st.select_end = end->pos;
  if (final_pass) return;
  const std::optional<Rect> cs = caret_of(*st.select_start, meta), ce = caret_of(*st.select_end, meta);
  // Without both carets there is nothing to snap to, so the final pass runs at once with the
  // points as they are.
  if (!cs || !ce) {
    select_pass(p0, p1, keep_start, kLastSnapPass + 1, ctx);
    return;
  }
  const Offset c0 = center(*cs), c1 = center(*ce);
  // Distances are compared squared, so the limit is squared too: at scale 2 it is 0.1 * 0.1 =
  // 0.01.
  const float tolerance = (kSnapPx / meta.scale) * (kSnapPx / meta.scale);
  if (dist2(c0, p0) <= tolerance && dist2(c1, p1) <= tolerance) {
    select_pass(p0, p1, keep_start, kLastSnapPass + 1, ctx);
  } else {
    select_pass(c0, c1, keep_start, pass + 1, ctx);
  }
}

bool SelectRegion::reselect(const UiContextData& ctx) {
  if (!has_selection()) return false;
  // The stored positions are turned back into points so that the selection goes through the same
  // passes as a drag.
  const std::optional<Rect> cs = caret_of(*st.select_start, ctx.meta), ce = caret_of(*st.select_end, ctx.meta);
  if (!cs || !ce) {
    // A text the selection ended in is gone (rebuilt or removed): the selection ends with it.
    clear_all(ctx);
    return false;
  }
  select_between(center(*cs), center(*ce), true, ctx);
  return true;
}

std::string SelectRegion::selected_text(const UiContextData& ctx) {
  if (!has_selection()) return {};
  struct Piece {
    UiNode node;
    SelectableText* text;
  };
  std::vector<Piece> texts;
  walk_texts(child(), kBefore, kAfter, ctx, [&](UiWidget& w, SelectableText& t, Offset, Offset) {
    texts.push_back({w.ui_node(), &t});
  });
  auto at = [&](const RegionTextPos& p) {
    return std::find_if(texts.begin(), texts.end(), [&](const Piece& x) { return x.node == p.text; });
  };
  auto first = at(*st.select_start), last = at(*st.select_end);
  // An end whose text the walk did not reach, for instance on another layer, has no place in the
  // order, so nothing is returned.
  if (first == texts.end() || last == texts.end()) return {};
  uint64_t from = st.select_start->index, to = st.select_end->index;
  // Child order decides, not the direction of the drag: a start in the third text and an end in
  // the first are exchanged together with their indices.
  if (last < first || (first == last && to < from)) {
    std::swap(first, last);
    std::swap(from, to);
  }
  SelectionText lines{.kind = 3};
  for (auto i = first; i <= last; ++i) {
    const uint32_t len = i->text->text_len();
    // Texts between the ends are taken whole. With "one", "two", "six", start index 1 and end
    // index 2, the ranges are 1-3, 0-3 and 0-2, giving "ne", "two", "si". If both ends are in one
    // text, both limits apply to it.
    const uint32_t a = i == first ? static_cast<uint32_t>(std::min<uint64_t>(from, len)) : 0;
    const uint32_t b = i == last ? static_cast<uint32_t>(std::min<uint64_t>(to, len)) : len;
    std::string part;
    SelectTextSink sink([&](SelectTextPiece piece) { piece.write_to(part); });
    i->text->collect_text(a, b, sink);
    // Goes between two parts and not after the last: three texts give two of these.
    if (i != first) lines.children.push_back(SelectionText{.kind = 1});
    lines.children.push_back(SelectionText{.kind = 2, .text = CompactString{std::move(part)}});
  }
  std::string out;
  SelectionText::append_plain(lines, out);
  return out;
}

void SelectRegion::copy(const UiContextData& ctx) {
  if (!has_selection()) return;
  // Without this check selected_text would come back empty, and that empty string would be handed
  // to the clipboard call.
  if (!resolve(*st.select_start) || !resolve(*st.select_end)) {
    clear_all(ctx);  // a text the selection ended in is gone (rebuilt or removed)
    return;
  }
  copy_to_clipboard({selected_text(ctx), node});
}

void SelectRegion::show_selector_at_selection(const UiContextData& ctx) {
  TextSelector& sel = selector();
  const UiContextMeta& meta = ctx.meta;
  Rect area;
  {
    CellLock lock(node.cell());
    area = node.cell().rect.reactive;
  }
  sel.props.vis_area = sel.props.select_area = intersect_clip(area, visible_rect_in_scroll(meta));
  sel.node.mark_dirty(false);
  if (has_selection()) {
    const std::optional<Rect> cs = caret_of(*st.select_start, meta), ce = caret_of(*st.select_end, meta);
    // If either caret is missing, the handles keep the boxes they had.
    if (cs && ce) {
      auto handle_box = [](const Rect& caret) {
        const float x = (caret.left + caret.right) / 2;
        return Rect{x - 1, caret.top, x + 1, caret.bottom};
      };
      sel.set_handle_boxes(handle_box(*cs), handle_box(*ce));
    }
  }
  // Showing the selector adds a child to the list, so the node is marked for it when `shown`
  // changes and not on later calls.
  if (!kids_.shown) {
    kids_.shown = true;
    node.mark_dirty(true);
  }
}

void SelectRegion::on_selector_event(const SelectorEvent& event, const UiContextData& ctx) {
  switch (event.kind) {
    case SelectorEvent::Kind::HandlesMoved: {
      // Either handle may have moved, so no anchor is kept and both ends are chosen anew.
      select_between(event.start, event.end, false, ctx);
      // The handles stay where they were dragged, not on the carets the points snapped to.
      auto at_point = [](Offset p) { return Rect{p.x - 1, p.y - 2.9998f, p.x + 1, p.y + 0.0002f}; };
      selector().set_handle_boxes(at_point(event.start), at_point(event.end));
      break;
    }
    case SelectorEvent::Kind::OptionChosen: copy(ctx); break;
    // Hides the handles and the bar; the selection itself stays.
    case SelectorEvent::Kind::Dismiss:
      kids_.shown = false;
      node.mark_dirty(true);
      break;
  }
}

bool SelectRegion::run_cmd(const TextEditCmd& cmd, bool touch, const UiContextData& ctx) {
  const Offset p{cmd.point.x, cmd.point.y};
  bool selecting = false;  // commands after which a selection takes the focus and, by touch, the selector
  switch (cmd.kind) {
    case TextEditCmdKind::CaretAt:
      clear_all(ctx);
      st.drag_start_pos = p;
      st.drag_start_ch_tl = child_top_left();
      selecting = true;
      break;
    case TextEditCmdKind::DragTo:
    case TextEditCmdKind::ExtendTo:
      // A drag without an earlier press has no anchor and leaves the selection as it is.
      if (st.drag_start_pos) {
        // The anchor point moves with the content (the region scrolled since the press).
        const Offset now = child_top_left();
        // Example: pressed at y 200 with the child's top at 0; the content then scrolls until the
        // top is at -50. The anchor becomes 200 - 50 - 0 = 150, where the pressed text now is.
        const Offset anchor{st.drag_start_pos->x + now.x - st.drag_start_ch_tl.x,
                            st.drag_start_pos->y + now.y - st.drag_start_ch_tl.y};
        // After a press there is no start yet, so the first drag step picks one near the anchor;
        // later steps keep it.
        select_between(anchor, p, true, ctx);
        st.dragging = cmd.kind == TextEditCmdKind::DragTo;
      }
      selecting = true;
      break;
    case TextEditCmdKind::LongPressAt:
    case TextEditCmdKind::WordAt:
    case TextEditCmdKind::ParagraphAt: {
      clear_all(ctx);
      const float slack = kSlackPx / ctx.meta.scale;
      std::optional<RegionTextPos> lo, hi;
      walk_texts(child(), p, p, ctx, [&](UiWidget& w, SelectableText& t, Offset, Offset) {
        // The walk cannot be stopped early, so once a text has given a word or paragraph the
        // remaining visits do nothing.
        if (lo) return;
        const Rect r = node_placement(w.ui_node(), ctx).rect.reactive;
        // Repeats the walk's test because the start widget and widgets without a recent placement
        // are visited without one.
        if (p.x < r.left - slack || p.x > r.right + slack || p.y < r.top - slack || p.y > r.bottom + slack) return;
        if (const auto unit = t.select_at_point(ctx.meta, p, cmd.kind != TextEditCmdKind::ParagraphAt)) {
          lo = RegionTextPos{unit->first, w.ui_node()};
          hi = RegionTextPos{unit->second, w.ui_node()};
        }
      });
      if (!lo) return false;
      st.select_start = lo;
      st.select_end = hi;
      reselect(ctx);
      // Double and triple clicks end here: the selection is made, but the event goes on, with no
      // focus request or selector from this method.
      if (cmd.kind != TextEditCmdKind::LongPressAt) return false;
      selecting = true;
      break;
    }
    case TextEditCmdKind::Escape:
      clear_all(ctx);
      if (node.status() & UiNodeStatus::FOCUSED) node.request_focus();
      node.mark_dirty(false);
      return false;
    case TextEditCmdKind::Copy:
    // Cut acts as copy, since the region does not alter its texts. The event stops even if nothing
    // was selected.
    case TextEditCmdKind::Cut: copy(ctx); return true;
    default:
      // Select all and the editing commands are not the region's.
      return false;
  }
  if (selecting && has_selection()) {
    node.focus_plain();
    if (touch) show_selector_at_selection(ctx);
  }
  return true;
}

WidgetEventControl SelectRegion::on_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors, UiContext& ctx) {
  TextEditCmd cmd;
  bool touch = false;
  std::optional<PointF> tap;
  switch (event.item.kind()) {
    case WidgetEventKind::Gesture: {
      const GestureEvent* g = event.item.get<WidgetEventKind::Gesture>();
      if (g == nullptr || !g->gesture) return WidgetEventControl::proceed(std::move(event));
      const RecognizedGesture& gesture = *g->gesture;
      if (const auto* t = std::get_if<gesture::Tap>(&gesture.ty)) {
        node.focus_plain();
        tap = t->pos;
      }
      bool take_focus = false;
      std::tie(cmd, take_focus) = TextEditEvManager::on_pointer(gesture, ctx.meta.key_modifiers.state);
      // If the focus is already on the region or on something inside it, it stays there.
      if (take_focus && !((node.status() | node.subtree_status()) & UiNodeStatus::FOCUSED)) node.focus_plain();
      touch = gesture.device_ty == kTouchDevice;
      break;
    }
    case WidgetEventKind::Key: {
      const auto* key = event.item.get<WidgetEventKind::Key>();
      if (key == nullptr || !*key || (*key)->state != KeyState::Pressed) {
        return WidgetEventControl::proceed(std::move(event));
      }
      cmd = shortcut_from_key_event(**key);
      break;
    }
    case WidgetEventKind::Focus:
      // A focus event for another target is ignored, so focus changes inside the region do not
      // clear the selection.
      if (event.target == node.id() && !*event.item.get<WidgetEventKind::Focus>()) {
        const size_t mark = apply_ancestor_contexts(ancestors, ctx.meta, ContextPhase::Event);
        clear_all(ctx);
        ctx.meta.truncate_provided(mark);
      }
      return WidgetEventControl::proceed(std::move(event));
    default: return WidgetEventControl::proceed(std::move(event));
  }
  if (cmd.kind != TextEditCmdKind::None) {
    // The ancestors' contexts are needed while the command runs, for example for the visible part
    // of a scroll. They are cut off again before either return.
    const size_t mark = apply_ancestor_contexts(ancestors, ctx.meta, ContextPhase::Event);
    const bool stop = run_cmd(cmd, touch, ctx);
    ctx.meta.truncate_provided(mark);
    if (stop) return WidgetEventControl::stop();
  }
  // A tap on the child ends here even if its command let the event go on; a tap outside the
  // child's rectangle is passed on.
  if (tap) {
    const Rect r = node_placement(child().ui_node(), ctx).rect.reactive;
    if (r.contains(tap->x, tap->y)) return WidgetEventControl::stop();
  }
  return WidgetEventControl::proceed(std::move(event));
}

}  // namespace kgui
