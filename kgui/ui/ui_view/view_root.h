#pragma once

// ViewRoot: the widget at the root of every window's tree. It stacks the window's layers (the main screen,
// then dialogs and pop-ups pushed over it) under a TopLayer of transient items (toasts), runs the frame passes
// over them, keeps the bottom layers that stopped changing in a snapshot texture so that they are neither laid
// out nor recorded again, clips the layers above an obscured area at the window's bottom (an on-screen
// keyboard) and scrolls the whole view up to keep content visible above it.
//
//   auto root = std::make_unique<ViewRoot>(std::move(main_screen));   // one layer, stable_cycles 0
//   ... frames: the pipeline (frame_cycle.h) calls mark_changed_layers, the passes, update_layer_stability ...
//
// Snapshot. A layer joins the snapshot once it and every layer below it stayed unchanged for 3 presented
// frames; the topmost layer and the top layer never do. Any change in a covered layer drops the snapshot at
// the next prepare. The texture work belongs to a composition layer (composition_layer.h); the view root sees
// it through `ViewSnapshot` and makes one with the process-wide factory, which tests may replace. Covered
// layers are neither placed nor recorded: their hit rectangles and placement stamps stay those of the frame
// that last placed them.
//
// Main thread, with the view's lock held, like every widget pass.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "kgui/ui/ui_widget/ui_widget.h"
#include "kgui/ui/ui_widget/ui_widget_list.h"

namespace kgui {

// One layer of the view.
struct WidgetLayer {
  std::shared_ptr<UiWidget> widget;
  // The rectangle the layer is laid out in, and the result of its last layout.
  Rect layout;
  RectPair rects;
  // Focus returns here when the layer is removed while it holds the focus.
  UiNode focused_before_push;
  // Frames in a row without change, saturating at 255.
  uint8_t stable_cycles = 0;
  // Context change flags ORed in while the layer's passes run (collected while it was covered).
  uint8_t active = 0;
  // The layer changed in the current frame.
  bool change_cache = true;
};

// The cached texture of the bottom layers, as the view root uses it.
class ViewSnapshot {
 public:
  virtual ~ViewSnapshot() = default;
  // Prepares for an area (logical units) at the context's scale.
  virtual void prepare(Rect area, UiContextData& ctx) = 0;
  // The composition state is ready / holds a valid texture.
  virtual bool ready() const = 0;
  virtual bool has_texture() const = 0;
  // Records the first `n` layers into the texture, each drawn by `render_layer(i)` from its row (i, 0), and
  // draws the texture into the frame.
  virtual void record(UiContextData& ctx, size_t n, const std::function<void(size_t)>& render_layer) = 0;
  // Draws the cached texture into the current row.
  virtual void draw(UiContextData& ctx) = 0;
  // Releases the texture and cached records: the next render records the layers again.
  virtual void invalidate() = 0;
};

using ViewSnapshotFactory = std::function<std::unique_ptr<ViewSnapshot>()>;
// Installs how view roots make their snapshot (an empty function: the composition layer again; a factory that
// gives null: no snapshot, only the bookkeeping runs). Main thread.
void set_view_snapshot_factory(ViewSnapshotFactory factory);

// Widgets shared with their posters' handles (a layer request hands its widget over as a shared pointer).
class SharedChildren final : public UiWidgetList {
 public:
  std::string debug() const override;
  std::optional<AnyRef> as_any() override { return AnyRef::of(*this); }
  size_t len() const override { return items.size(); }
  UiWidget& get_mut(size_t i) override;
  std::vector<std::shared_ptr<UiWidget>> items;
};

// The items drawn above every layer (toasts, dialogs), listed newest first, stacked around 0.29289323 of the
// visible height; the newest is drawn on top.
class TopLayer final : public UiWidget {
 public:
  TopLayer();

  UiNode node = UiNode::create();
  SharedChildren rows;
  // One rectangle per item, filled by measure and then replaced by layout.
  std::vector<Rect> row_rects;
  // The stack's top, from the last measure.
  float stack_top = 0;
  // The area the stack was measured in.
  Rect area;

  std::string debug() const override;
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return rows; }
  void prepare(UiContextData& ctx) override;
  // Measures the items in `area` (the visible area).
  void measure_in(Rect area, UiContextMeta& meta);
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override;
  RectPair layout(Rect rect, UiContextData& ctx) override;
  void place(const UiWidgetRect& place, UiContextData& ctx) override;
  void render(UiContextData& ctx) override;
  void broadcast_message(AnyRef message) override;
};

class ViewRoot;

// The view root's children: the layers' widgets, then the top layer.
class ViewRootChildren final : public UiWidgetList {
 public:
  explicit ViewRootChildren(ViewRoot& root) : root_(root) {}
  std::string debug() const override;
  std::optional<AnyRef> as_any() override;
  size_t len() const override;
  UiWidget& get_mut(size_t i) override;

 private:
  ViewRoot& root_;
};

// The visible part of the context's viewport: without an obscured rectangle that reaches within 5 units of the
// viewport's bottom, the whole viewport; with one, the viewport above its top.
Rect visible_area(const UiContextMeta& meta);
// Whether the obscured rectangle clips the view (it is not empty and touches the viewport's bottom).
bool obscured_area_clips(const UiContextMeta& meta);

class ViewRoot final : public UiWidget {
 public:
  // One layer holding `main`, changed and not yet stable.
  explicit ViewRoot(std::shared_ptr<UiWidget> main);
  ViewRoot(const ViewRoot&) = delete;
  ViewRoot& operator=(const ViewRoot&) = delete;

  UiNode node = UiNode::create();
  float scroll_y = 0;
  std::vector<WidgetLayer> layers;
  TopLayer top_layer;
  std::unique_ptr<ViewSnapshot> snapshot;
  size_t snapshot_layers = 0;
  size_t snapshoted_layers = 0;
  bool snapshot_frozen = false;
  bool snapshot_used = false;
  float prev_scroll_y = 0;

  // The change marking that starts every prepare and every render-only frame.
  void mark_changed_layers(UiContextData& ctx);
  // After every presented frame: counts stable frames and asks for the frame that builds or draws the snapshot.
  void update_layer_stability();
  // Cuts the snapshot back after the layer at `index` was removed (index below `snapshoted_layers`).
  void cut_snapshot(size_t index);
  void drop_snapshot();

  std::string debug() const override;
  const UiNode& ui_node() const override { return node; }
  AnyRef as_any() override { return AnyRef::of(*this); }
  UiWidgetList& children() override { return children_; }
  void prepare(UiContextData& ctx) override;
  UiLayoutInfo measure(UiLayoutInfo limits, UiContextMeta& meta) override;
  RectPair layout(Rect rect, UiContextData& ctx) override;
  void place(const UiWidgetRect& place, UiContextData& ctx) override;
  void render(UiContextData& ctx) override;
  WidgetEventControl on_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors, UiContext& ctx) override;
  void broadcast_message(AnyRef message) override;

 private:
  bool covered(size_t index) const { return snapshot_frozen && index < snapshoted_layers; }
  size_t first_live_layer() const { return snapshot_frozen ? snapshoted_layers : 0; }
  bool snapshot_ready_with_texture() const;
  void render_layers(size_t from, size_t to, UiContextData& ctx);

  ViewRootChildren children_{*this};
};

}  // namespace kgui
