/*
 * Runs the root of a window: a bottom-to-top list of widget layers, with a stack of top-layer
 * items above them, shifted up by scroll_y while an overlay hides the bottom of the viewport. The
 * passes run in the order prepare, measure, layout, place, render, and hand rectangles on through
 * the layer records. Lower layers that stay unchanged are recorded into a snapshot and then drawn
 * from its cache: prepare decides how many, render records or draws them, and
 * update_layer_stability counts unchanged frames and requests the frames that complete the switch.
 * change_cache and active carry changes between frames.
 */
#include "kgui/ui/ui_view/view_root.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "kgui/app_event/recognized_gesture.h"
#include "kgui/ui/ui_context/composition_layer.h"
#include "kgui/ui/ui_context/render_operations.h"

namespace kgui {
namespace {

using S = UiNodeStatus;

// The stack of top-layer items has its middle at this fraction of the visible height (1 - 1/sqrt 2).
constexpr float kStackMiddle = 0.29289323f;
// Added above each item while measuring, above and below it while laying out, and taken once from
// the width offered to it.
constexpr float kItemGap = 10;
// A layer joins the snapshot after this many unchanged presented frames.
constexpr uint8_t kStableFrames = 3;

// The snapshot as a composition layer over the whole viewport: the layers are rendered into the window's
// offscreen texture, copied into the layer's cache when the frame is drawn, and later frames draw the cache.
class CompositionSnapshot final : public ViewSnapshot {
 public:
  void prepare(Rect area, UiContextData& ctx) override { layer_.place_area(false, area, ctx.meta); }
  // The cache is valid once a drawn frame copied the layers into it.
  bool ready() const override { return layer_.v->lock()->cache_valid; }
  bool has_texture() const override { return layer_.v->lock()->has_cache(); }
  void record(UiContextData& ctx, size_t n, const std::function<void(size_t)>& render_layer) override {
    layer_.render_layers(ctx, static_cast<uint32_t>(n), [&](uint32_t i) { render_layer(i); });
  }
  void draw(UiContextData& ctx) override { layer_.render_cached(ctx); }
  void invalidate() override { layer_.v->lock()->release_cache(); }

 private:
  CompisitionLayer layer_;
};

ViewSnapshotFactory default_snapshot_factory() {
  return [] { return std::make_unique<CompositionSnapshot>(); };
}

ViewSnapshotFactory& snapshot_factory() {
  // Never destroyed: runtime workers can still use it while the process exits.
  static auto& factory = *new ViewSnapshotFactory(default_snapshot_factory());
  return factory;
}

// Selects row 0 of `layer`, creating the layers below it that no frame created yet.
void select_layer_row(UiContextData& ctx, size_t layer) {
  while (ctx.layers.size() < layer) ctx.select_row(static_cast<uint32_t>(ctx.layers.size()), 0);
  // With no layers yet and layer = 2, the loop selects layers 0 and 1 first and this line then
  // selects 2.
  ctx.select_row(static_cast<uint32_t>(layer), 0);
}

// An infinite measured size falls back to the viewport's, so layout gets a finite rectangle: at x
// = 10 in a viewport 800 wide, an infinite width ends at 810.
Rect rect_of(const UiLayoutInfo& info, const UiContextMeta& meta) {
  float w = std::isinf(info.width) ? meta.viewport_width : info.width;
  float h = std::isinf(info.height) ? meta.viewport_height : info.height;
  return Rect{info.pos.x, info.pos.y, info.pos.x + w, info.pos.y + h};
}

// Runs `body` with `flags` ORed into the context's change byte, then puts the byte back.
template <class F>
auto with_flags(UiContextMeta& meta, uint8_t flags, F&& body) {
  uint8_t saved = meta.changes;
  meta.changes |= flags;
  // A void result cannot be stored in a variable, so that case needs its own branch to restore the
  // byte after the call.
  if constexpr (std::is_void_v<decltype(body())>) {
    body();
    meta.changes = saved;
  } else {
    auto r = body();
    meta.changes = saved;
    return r;
  }
}

// The hidden height below the visible area.
float hidden_height(const UiContextMeta& meta) {
  return std::max(meta.viewport_height, 0.0f) - visible_area(meta).bottom;
}

}  // namespace

// An empty factory brings back the default. Snapshots that already exist are not replaced.
void set_view_snapshot_factory(ViewSnapshotFactory factory) {
  snapshot_factory() = factory ? std::move(factory) : default_snapshot_factory();
}

// Only a non-empty overlay whose bottom lies within 5 units of the viewport's bottom clips. For a
// height of 800, a bottom of 797 counts and one of 790 does not, so an overlay floating higher up
// hides nothing here.
bool obscured_area_clips(const UiContextMeta& meta) {
  const Rect& o = meta.bottom_overlay;
  return o.left < o.right && o.top < o.bottom && std::fabs(o.bottom - std::max(meta.viewport_height, 0.0f)) < 5;
}

Rect visible_area(const UiContextMeta& meta) {
  const float vw = meta.viewport_width;
  const float vh = meta.viewport_height;
  float bottom = std::max(vh, 0.0f);
  // The lower bound keeps the rectangle ordered when the overlay starts above the viewport's top:
  // an overlay top of -20 gives a bottom of 0, not -20.
  if (obscured_area_clips(meta)) bottom = std::max(meta.bottom_overlay.top, std::min(vh, 0.0f));
  return Rect{std::min(vw, 0.0f), std::min(vh, 0.0f), std::max(vw, 0.0f), bottom};
}

// ---- SharedChildren ----

std::string SharedChildren::debug() const {
  std::string out = "[";
  for (const auto& w : items) out += (out.size() > 1 ? ", " : "") + w->debug();
  return out + "]";
}

UiWidget& SharedChildren::get_mut(size_t i) {
  if (i >= items.size()) out_of_range(i, items.size());
  return *items[i];
}

// ---- TopLayer ----

TopLayer::TopLayer() = default;

std::string TopLayer::debug() const { return fmt::format("TopLayer {{ rows: {} }}", rows.debug()); }

void TopLayer::prepare(UiContextData& ctx) { rows.prepare_all(ctx); }

// Stacks the items downwards with unbounded height and keeps one rectangle for each, which layout
// and place rely on later. The final vertical position needs the height of the whole stack, so it
// is settled after the loop.
void TopLayer::measure_in(Rect a, UiContextMeta& meta) {
  area = a;
  row_rects.clear();
  const float width = a.right - a.left;
  const float height = a.bottom - a.top;
  float t = a.top;
  for (size_t i = 0; i < rows.len(); ++i) {
    UiWidget& item = rows.get_mut(i);
    t += kItemGap;
    UiLayoutInfo limits{{a.left, t}, width - kItemGap, kUnbounded};
    LimitsSink sink(limits);
    item.size_rules(meta, sink);
    UiLayoutInfo got = visit_child_measure(item, limits, meta);
    row_rects.push_back(Rect{got.pos.x, t, got.pos.x + got.width, t + got.height});
    t += got.height;
  }
  const float stack = t - a.top - kItemGap;
  // Items 40 and 60 high make t - a.top = 120 and a stack of 110. In an area 800 high the middle
  // is at about 234.3, so the stack starts about 179.3 down. A stack too tall to be centred there
  // starts at the area's top.
  stack_top = stack / 2 < kStackMiddle * height ? a.top + kStackMiddle * height - stack / 2 : a.top;
}

UiLayoutInfo TopLayer::measure(UiLayoutInfo limits, UiContextMeta& meta) {
  measure_in(Rect{limits.pos.x, limits.pos.y, limits.pos.x + limits.width, limits.pos.y + limits.height}, meta);
  // The limits come back unchanged: the layer takes its whole area, however little its items fill.
  return limits;
}

RectPair TopLayer::layout(Rect rect, UiContextData& ctx) {
  const float width = rect.right - rect.left;
  float y = stack_top;
  // An item added since the last measure has no rectangle yet, so it is left out until it has been
  // measured.
  const size_t n = std::min(rows.len(), row_rects.size());
  for (size_t i = 0; i < n; ++i) {
    const float w = row_rects[i].right - row_rects[i].left;
    const float h = row_rects[i].bottom - row_rects[i].top;
    // Centred across the area: an item 300 wide in an area of 400 starts 50 from the left.
    const float left = rect.left + (width - w) / 2;
    const float top = y + kItemGap;
    RectPair laid = visit_child_layout(rows.get_mut(i), Rect{left, top, left + w, top + h}, ctx);
    // The taken rectangle replaces the measured one, because place uses it and the next item's y
    // follows from its height.
    row_rects[i] = laid.taken;
    // Items end up 20 apart while the stack's top was centred with 10 between them.
    y = top + (laid.taken.bottom - laid.taken.top) + kItemGap;
  }
  return RectPair{rect, rect};
}

// Placed and drawn oldest first, so that the newest item is drawn over the older ones and its hit rectangle,
// registered last, is found first: a notice shown while a dialog is open covers the dialog, not the reverse.
void TopLayer::place(const UiWidgetRect&, UiContextData& ctx) {
  // The test comes before the decrement, so the unsigned index stops cleanly after 0 and an empty
  // stack runs no iteration.
  for (size_t i = std::min(rows.len(), row_rects.size()); i-- > 0;) {
    visit_child_place(rows.get_mut(i), UiWidgetRect{row_rects[i], row_rects[i]}, ctx);
  }
}

void TopLayer::render(UiContextData& ctx) {
  for (size_t i = rows.len(); i-- > 0;) visit_child_render(rows.get_mut(i), ctx);
}

void TopLayer::broadcast_message(AnyRef message) {
  for (size_t i = 0; i < rows.len(); ++i) rows.get_mut(i).broadcast_message(message);
}

// ---- ViewRootChildren ----

std::string ViewRootChildren::debug() const { return root_.debug(); }
std::optional<AnyRef> ViewRootChildren::as_any() { return std::nullopt; }
size_t ViewRootChildren::len() const { return root_.layers.size() + 1; }
// The layers keep their own indexes and the top layer follows as the last child: with two layers,
// index 2 is the top layer.
UiWidget& ViewRootChildren::get_mut(size_t i) {
  if (i < root_.layers.size()) return *root_.layers[i].widget;
  if (i == root_.layers.size()) return root_.top_layer;
  out_of_range(i, len());
}

// ---- ViewRoot ----

ViewRoot::ViewRoot(std::shared_ptr<UiWidget> main) {
  node.add_interest(UiNodeInterest::POINTER | UiNodeInterest::GESTURES | UiNodeInterest::KEYS |
                    UiNodeInterest::REQUESTS | UiNodeInterest::WINDOW_SIZE);
  node.set_touch_flags(8);
  layers.push_back(WidgetLayer{.widget = std::move(main)});
}

std::string ViewRoot::debug() const {
  return fmt::format("ViewRoot {{ layers: {}, scroll_y: {}, snapshoted_layers: {} }}", layers.size(), scroll_y,
                     snapshoted_layers);
}

// Only sets change_cache; update_layer_stability is what clears it. A context-wide change or a
// scroll since the last call marks all layers, since either can alter what they show.
// prev_scroll_y is updated here, so one scroll step is noticed once.
void ViewRoot::mark_changed_layers(UiContextData& ctx) {
  const float old_prev = prev_scroll_y;
  prev_scroll_y = scroll_y;
  const bool all = (ctx.meta.changes & kAnyChange) != 0 || scroll_y != old_prev;
  for (WidgetLayer& layer : layers) {
    if (all) {
      layer.change_cache = true;
      continue;
    }
    const UiNodeCell& cell = layer.widget->ui_node().cell();
    // A layer that holds the focus or wants animation frames counts as changed each time, which
    // keeps it out of the snapshot.
    if ((cell.any_status() & (S::DIRTY | S::TREE_CHANGED | S::LAYOUT_NOW | S::FOCUSED)) ||
        (cell.any_interest() & UiNodeInterest::ANIMATION_FRAMES)) {
      layer.change_cache = true;
    }
  }
}

void ViewRoot::drop_snapshot() {
  snapshot.reset();
  snapshoted_layers = 0;
  snapshot_frozen = false;
}

// Unlike drop_snapshot, this keeps the snapshot object when layers remain below `index`, but
// releases its contents so that they have to be recorded again.
void ViewRoot::cut_snapshot(size_t index) {
  snapshoted_layers = index;
  snapshot_used = false;
  snapshot_frozen = false;
  if (index == 0) {
    snapshot.reset();
  } else if (snapshot) {
    snapshot->invalidate();
  }
}

// The number of layers recorded must equal the number wanted now, and at least one layer must
// remain above them. A snapshot of two layers is of no use when only one may be covered, because
// the second would be drawn from old content.
bool ViewRoot::snapshot_ready_with_texture() const {
  return snapshoted_layers > 0 && snapshot_layers == snapshoted_layers && snapshoted_layers < layers.size() &&
         snapshot && snapshot->ready() && snapshot->has_texture();
}

void ViewRoot::prepare(UiContextData& ctx) {
  mark_changed_layers(ctx);
  if (layers.size() <= 1) {
    snapshot_layers = 0;
    drop_snapshot();
  } else {
    // The topmost layer is left out even when it is stable. The snapshot has to be an unbroken run
    // from the bottom, so the first unstable layer ends it: with three layers at 5, 1 and 9 stable
    // cycles only layer 0 is covered, since layer 2 must be drawn over the live layer 1.
    size_t first = layers.size() - 1;
    for (size_t i = 0; i < layers.size(); ++i) {
      if (layers[i].change_cache || layers[i].stable_cycles < kStableFrames) {
        first = std::min(i, first);
        break;
      }
    }
    snapshot_layers = first;
    if (first == 0) drop_snapshot();
  }
  if (snapshot_layers > 0) {
    if (!snapshot && snapshot_factory()) snapshot = snapshot_factory()();
    if (snapshot) snapshot->prepare(Rect{0, 0, ctx.meta.viewport_width, ctx.meta.viewport_height}, ctx);
  }
  // Decided after the changes were marked and before the layers are visited, so the passes of this
  // frame work from one answer. When it is false the count goes back to 0, which makes render
  // record the snapshot anew instead of drawing it.
  snapshot_frozen = snapshot_ready_with_texture();
  if (!snapshot_frozen) snapshoted_layers = 0;

  for (size_t i = 0; i < layers.size(); ++i) {
    WidgetLayer& layer = layers[i];
    if (covered(i)) {
      // A covered layer skips this frame, so the change flags it misses are gathered here and
      // handed to it by the next prepare that reaches it.
      layer.active |= ctx.meta.changes;
      // Not placed this frame: its hit rectangles from the frame that last placed it stay searchable.
      if (i < ctx.layers.size()) ctx.layers[i].keep_last_placement();
      continue;
    }
    with_flags(ctx.meta, layer.active, [&] { visit_child_prepare(*layer.widget, ctx); });
  }
  top_layer.prepare(ctx);
}

// Measures the live layers from a position moved up by scroll_y and stores the results for layout.
// view_offset_y tells the widgets about the shift during the pass and is set back to 0 before
// returning.
UiLayoutInfo ViewRoot::measure(UiLayoutInfo limits, UiContextMeta& meta) {
  UiLayoutInfo inner = limits;
  if (scroll_y > 0) {
    meta.view_offset_y = -scroll_y;
    inner.pos.y -= scroll_y;
  }
  for (size_t i = first_live_layer(); i < layers.size(); ++i) {
    WidgetLayer& layer = layers[i];
    UiLayoutInfo got = with_flags(meta, layer.active, [&] { return visit_child_measure(*layer.widget, inner, meta); });
    layer.layout = rect_of(got, meta);
  }
  // The top layer gets the visible area without the scroll shift, so its items are centred in what
  // the overlay leaves free.
  top_layer.measure_in(visible_area(meta), meta);
  meta.view_offset_y = 0;
  // The root has to report a finite size, so unbounded limits become the viewport's.
  if (std::isinf(limits.width)) limits.width = meta.viewport_width;
  if (std::isinf(limits.height)) limits.height = meta.viewport_height;
  return limits;
}

RectPair ViewRoot::layout(Rect rect, UiContextData& ctx) {
  ctx.meta.view_offset_y = -scroll_y;
  for (size_t i = first_live_layer(); i < layers.size(); ++i) {
    WidgetLayer& layer = layers[i];
    // Selecting the row first makes whatever the widgets record in the context go to their own
    // layer.
    select_layer_row(ctx, i);
    layer.rects =
        with_flags(ctx.meta, layer.active, [&] { return visit_child_layout(*layer.widget, layer.layout, ctx); });
  }
  top_layer.layout(top_layer.area, ctx);
  ctx.meta.view_offset_y = 0;
  return RectPair{rect, rect};
}

void ViewRoot::place(const UiWidgetRect& place, UiContextData& ctx) {
  ctx.meta.view_offset_y = -scroll_y;
  const uint32_t prev_layer = ctx.current_layer();
  const uint32_t prev_row = ctx.current_row();
  const bool clip = obscured_area_clips(ctx.meta);
  const Rect clip_rect = visible_area(ctx.meta);
  // Both lambdas test the one `clip` computed above, so pushes and pops stay balanced on each row.
  auto push_clip = [&] {
    if (clip) ctx.current().clip_rects.push_back(intersect_clip(ctx.current_clip(), clip_rect));
  };
  auto pop_clip = [&] {
    if (clip) ctx.current().clip_rects.pop_back();
  };
  for (size_t i = first_live_layer(); i < layers.size(); ++i) {
    WidgetLayer& layer = layers[i];
    select_layer_row(ctx, i);
    // Place is the last pass that runs with a layer's gathered flags, so they are taken and reset
    // here; a covered layer never gets this far and keeps its own.
    const uint8_t taken = std::exchange(layer.active, 0);
    push_clip();
    // Registered before the layer's widgets. The rectangle registered last is found first, so the
    // widgets win and the root catches the points they leave free.
    ctx.register_hit_rect(node, static_cast<uint32_t>(i), 0, place.reactive);
    with_flags(ctx.meta, taken, [&] {
      visit_child_place(*layer.widget, UiWidgetRect{layer.rects.painted, layer.rects.taken}, ctx);
    });
    pop_clip();
  }
  ctx.select_row(kTopLayer, 0);
  push_clip();
  top_layer.place(place, ctx);
  pop_clip();
  // The caller's layer and row are restored, because the loop and the top layer moved the
  // selection.
  ctx.select_row(prev_layer, prev_row);
  // Covered layers keep the stamp of the frame that last placed them.
  for (size_t i = first_live_layer(); i < layers.size(); ++i) {
    ctx.layer(static_cast<uint32_t>(i)).place_stamp = ctx.meta.place_counter;
  }
  ctx.top_layer.place_stamp = ctx.meta.place_counter;
  ctx.meta.view_offset_y = 0;
}

// Renders layers from `from` up to but not including `to`, bottom first, so that higher layers
// cover lower ones.
void ViewRoot::render_layers(size_t from, size_t to, UiContextData& ctx) {
  for (size_t i = from; i < to; ++i) {
    select_layer_row(ctx, i);
    visit_child_render(*layers[i].widget, ctx);
  }
}

void ViewRoot::render(UiContextData& ctx) {
  ctx.meta.view_offset_y = -scroll_y;
  const uint32_t prev_layer = ctx.current_layer();
  const uint32_t prev_row = ctx.current_row();
  // Looked up again although prepare did the same, because render_step can run without a prepare
  // before it and the passes in between may have changed a widget's status.
  for (WidgetLayer& layer : layers) {
    const UiNodeCell& cell = layer.widget->ui_node().cell();
    if ((cell.any_status() & 0x1F) || (ctx.meta.changes & kRestyleChanges) || (cell.any_status() & S::FOCUSED) ||
        (cell.any_interest() & UiNodeInterest::ANIMATION_FRAMES)) {
      layer.change_cache = true;
    }
  }
  size_t start = 0;
  const bool frozen_ready = snapshoted_layers > 0 && snapshoted_layers == snapshot_layers &&
                            snapshoted_layers < layers.size() && snapshot && snapshot->ready();
  if (frozen_ready && snapshot->has_texture()) {
    // The cached picture is still drawn this time. A covered layer that changed is marked dirty so
    // that a later cycle takes it out of the snapshot and shows the change.
    for (size_t i = 0; i < snapshoted_layers; ++i) {
      if (layers[i].change_cache) layers[i].widget->ui_node().mark_dirty(false);
    }
    select_layer_row(ctx, 0);
    snapshot->draw(ctx);
    snapshot_used = true;
    start = snapshoted_layers;
  } else if (snapshot_layers > 0 && snapshot) {
    // The recording belongs to layer 0, so that it lies beneath the live layers.
    select_layer_row(ctx, 0);
    const size_t n = snapshot_layers;
    snapshot->record(ctx, n, [this, &ctx](size_t i) { render_layers(i, i + 1, ctx); });
    // Remembering the count lets the next prepare freeze these layers once the cache is ready.
    // With snapshot_used false, update_layer_stability knows that the cache has not been drawn
    // yet.
    snapshoted_layers = n;
    snapshot_used = false;
    start = n;
  }
  render_layers(start, layers.size(), ctx);
  ctx.select_row(kTopLayer, 0);
  top_layer.render(ctx);
  ctx.select_row(prev_layer, prev_row);
  ctx.meta.view_offset_y = 0;
}

// Counts the frames each layer has gone without a change, then compares the run of stable lower
// layers with the current one. With two layers, the third unchanged call raises the run from 0 to
// 1 and marks the root dirty; the next frame records the snapshot; one more scheduled render then
// draws from it, and the requests stop.
void ViewRoot::update_layer_stability() {
  for (WidgetLayer& layer : layers) {
    if (layer.change_cache) {
      layer.change_cache = false;
      layer.stable_cycles = 0;
    } else if (layer.stable_cycles < 255) {
      ++layer.stable_cycles;
    }
  }
  // The check for an empty list keeps size() - 1 from wrapping around. The rest is the rule
  // prepare uses, without change_cache, which the loop above has just turned into a count of 0.
  size_t c = layers.empty() ? 0 : layers.size() - 1;
  for (size_t i = 0; i < layers.size(); ++i) {
    if (layers[i].stable_cycles < kStableFrames) {
      c = std::min(c, i);
      break;
    }
  }
  if (c != snapshot_layers) {
    snapshot_layers = c;
    node.mark_dirty(false);
  } else if (snapshoted_layers > 0 && c == snapshoted_layers && c < layers.size() && snapshot && snapshot->ready() &&
             snapshot->has_texture() && !snapshot_used) {
    // The cache is ready but the last frame still drew the layers themselves, so one more render
    // is needed to switch over.
    node.schedule_render();
  }
}

WidgetEventControl ViewRoot::on_event(BoxedWidgetEvent event, UiWidgetAncestors&, UiContext& ctx) {
  const UiContextMeta& meta = ctx.meta;
  // The offset that keeps `c` units of content in view, within what the obscured area hides.
  auto scroll_to = [&](float amount) { return std::min(hidden_height(meta), std::max(scroll_y - amount, 0.0f)); };
  if (auto* g = event.item.get<WidgetEventKind::Gesture>()) {
    if (g->gesture && std::holds_alternative<gesture::Tap>(g->gesture->ty)) {
      node.post_clear_focus();
      return WidgetEventControl::stop();
    }
  } else if (Offset* scroll = event.item.get<WidgetEventKind::Scroll>()) {
    const float old = scroll_y;
    const float next = scroll_to(scroll->y);
    if (next != old) {
      scroll_y = next;
      node.mark_dirty(true);
      // What the view absorbed is not scrolled again further down.
      scroll->y += next - old;
    }
  } else if (NodeRequest* request = event.item.get<WidgetEventKind::NodeRequest>()) {
    // Message requests pass through untouched; the others carry a rectangle that is to be brought
    // into view.
    if ((request->kind & NodeRequest::kMessage) == 0) {
      const Rect vis = visible_area(meta);
      const float t = request->rect.top;
      const float b = request->rect.bottom;
      float c = 0;
      // The top edge takes precedence, so a rectangle taller than the visible area shows its
      // beginning. With the visible bottom at 500, a rectangle ending at 560 gives c = -60 and
      // scrolls the view down by 60 if that much is hidden.
      if (t < vis.top) {
        c = vis.top - t;
      } else if (b > vis.bottom) {
        c = -(b - vis.bottom);
      }
      if (c != 0) {
        const float old = scroll_y;
        const float next = scroll_to(c);
        if (next != old) {
          scroll_y = next;
          node.mark_dirty(true);
          // The content moved up by next - old, so the rectangle moves with it and stays correct
          // for whoever receives the request next.
          request->rect.top -= next - old;
          request->rect.bottom -= next - old;
        }
      }
    }
  } else if (auto* area = event.item.get<WidgetEventKind::ObscuredArea>()) {
    // Once the obscured area is gone there is no hidden content left to reach, so the view returns
    // to its unscrolled position.
    if (!area->has_value() && scroll_y != 0) {
      scroll_y = 0;
      node.mark_dirty(false);
    }
  }
  // Apart from a tap, events go on after being handled, carrying the reduced scroll offset or the
  // moved rectangle.
  return WidgetEventControl::proceed(std::move(event));
}

void ViewRoot::broadcast_message(AnyRef message) {
  // Layers covered by the snapshot get the message too, because they are skipped for drawing but
  // still hold live state.
  for (WidgetLayer& layer : layers) layer.widget->broadcast_message(message);
  top_layer.broadcast_message(message);
}

}  // namespace kgui
