// The view actions of application events: layers and top-layer items pushed and removed, press timeouts,
// widget events delivered along the path to one node, the UI scale, and the focus release.
//
// Windows are found under the application's lock, which is released (and the window's too) before any widget
// code runs: widgets are called with the view's lock alone, so one that looks up its window or posts through
// the application does not deadlock. A layer request's completion is signalled with no lock held.

#include <cassert>
#include <cmath>

#include "kgui/app/app_event_arms.h"
#include "kgui/app/app_shared.h"
#include "kgui/app/frame_pipeline.h"
#include "kgui/app_event/post_app_event.h"
#include "kgui/timer/ui_timer.h"
#include "kgui/ui/status_manager.h"
#include "kgui/ui/ui_context/gpu/ui_pipelines.h"
#include "kgui/ui/ui_view/ui_view.h"
#include "kgui/ui/ui_view/view_path.h"
#include "kgui/ui/ui_view/view_root.h"
#include "klib/macros/fatal.h"
#include "klib/macros/logger.h"

namespace kgui {
namespace {

using S = UiNodeStatus;

std::shared_ptr<UiView> view_by_root(AppShared& app, NodeIdentity root) {
  std::shared_ptr<WindowState> window = app.window_by_root(root);
  if (!window) return nullptr;
  return window->lock.lock()->view;
}

// The widget of a layer request, taken exclusively: a slot the poster still shares, or one already emptied,
// breaks the poster's contract.
std::shared_ptr<UiWidget> take_slot(std::shared_ptr<LayerSlot>& slot) {
  if (slot.use_count() != 1) klib::fatal("a layer slot is still shared when its request is handled");
  std::shared_ptr<UiWidget> widget = slot->take();
  if (!widget) klib::fatal("a layer slot is empty when its request is handled");
  return widget;
}

// Places the widget of a layer request with `place` (view locked), or drops it when the requester stopped
// waiting or the window is gone; completes the request after the locks are released.
template <class Place>
void push_request(AppShared& app, NodeIdentity root, std::shared_ptr<LayerSlot>& slot, uint8_t waiting, Place&& place) {
  if (!slot) return;
  std::shared_ptr<LayerCompletion> completion = slot->completion();
  if (completion && completion->state() != waiting) return;
  std::shared_ptr<UiView> view = view_by_root(app, root);
  bool placed = false;
  if (view) {
    auto v = view->lock.lock();
    if (ViewRoot* vr = view_root_of(*v)) {
      place(*vr, *v, take_slot(slot));
      placed = true;
    }
  }
  slot.reset();
  if (completion) completion->complete(placed ? 1 : 0);
}

// Offers a kind-21 event from the path's end up to the root, to each widget interested in requests.
void offer_node_request(std::vector<UiWidget*>& path, BoxedWidgetEvent event, UiContext& ctx) {
  for (size_t k = path.size(); k-- > 0;) {
    UiWidget& w = *path[k];
    if (!(w.ui_node().interest() & UiNodeInterest::REQUESTS)) continue;
    PathAncestors ancestors(path, k);
    WidgetEventControl r = w.on_event(std::move(event), ancestors, ctx);
    switch (r.code) {
      case WidgetEventCode::Proceed:
      case WidgetEventCode::Bubble:
        if (!r.event) return;
        event = std::move(*r.event);
        continue;
      case WidgetEventCode::Stop:
      case WidgetEventCode::GiveBack: return;
      default:
        // A widget answers a node request only with 0, 1, 2 or 5; anything else ends the delivery.
        KLOG_ERROR("kgui::ui::ui_view", "node event answered with code {}", static_cast<int>(r.code));
        assert(false && "node event answered with a code other than 0, 1, 2 or 5");
        return;
    }
  }
}

}  // namespace

void run_arm(AppShared& app, ev::PushLayer&& e) {
  push_request(app, e.root, e.slot, kLayerWaiting, [](ViewRoot& vr, UiView::Data& v, std::shared_ptr<UiWidget> widget) {
    const UiNode& node = widget->ui_node();
    {
      CellLock lock(node.cell());
      node.cell().set_parent(vr.node.v);
      node.cell().child_index = static_cast<uint32_t>(vr.layers.size());
      UiNodeCell::clear(node.cell().status, S::DIRTY | S::TREE_CHANGED);
    }
    vr.layers.push_back(WidgetLayer{.widget = widget, .focused_before_push = v.focused});
    node.mark_dirty(true);
    widget->on_attached(*v.ctx);
  });
}

void run_arm(AppShared& app, ev::PushTopItem&& e) {
  push_request(app, e.root, e.slot, kTopItemWaiting, [](ViewRoot& vr, UiView::Data&, std::shared_ptr<UiWidget> widget) {
    auto& rows = vr.top_layer.rows.items;
    rows.insert(rows.begin(), std::move(widget));
    vr.top_layer.node.mark_dirty(true);
  });
}

void run_arm(AppShared& app, ev::RemoveLayer&& e) {
  std::shared_ptr<UiView> view = view_by_root(app, e.root);
  if (!view) return;
  std::vector<WidgetLayer> removed;
  {
    auto v = view->lock.lock();
    ViewRoot* vr = view_root_of(*v);
    if (vr == nullptr) return;
    auto& layers = vr->layers;
    size_t i = 0;
    while (i < layers.size() && layers[i].widget->ui_node().id() != e.layer_node) ++i;
    if (i == layers.size()) return;
    const UiNode& node = layers[i].widget->ui_node();
    if (node.cell().any_status() & S::FOCUSED) {
      bool above = false;
      for (size_t j = i + 1; j < layers.size() && !above; ++j) {
        above = layers[j].widget->ui_node().cell().any_status() & S::FOCUSED;
      }
      const UiNode& back = layers[i].focused_before_push;
      if (!above && back && !(back.status() & S::FOCUSED)) back.request_focus();
    }
    removed.push_back(std::move(layers[i]));
    layers.erase(layers.begin() + static_cast<ptrdiff_t>(i));
    if (i < vr->snapshoted_layers) vr->cut_snapshot(i);
    removed[0].widget->ui_node().mark_dirty(true);
  }
  // The widget goes with no lock held.
  removed.clear();
}

void run_arm(AppShared& app, ev::RemoveTopItem&& e) {
  std::shared_ptr<UiView> view = view_by_root(app, e.root);
  if (!view) return;
  std::vector<std::shared_ptr<UiWidget>> removed;
  {
    auto v = view->lock.lock();
    ViewRoot* vr = view_root_of(*v);
    if (vr == nullptr) return;
    auto& rows = vr->top_layer.rows.items;
    for (auto it = rows.begin(); it != rows.end();) {
      if ((*it)->ui_node().id() == e.item_node) {
        removed.push_back(std::move(*it));
        it = rows.erase(it);
      } else {
        ++it;
      }
    }
    if (!removed.empty()) vr->top_layer.node.mark_dirty(true);
  }
}

void run_arm(AppShared& app, ev::PressTimeout&& e) {
  std::shared_ptr<WindowState> window = app.window_by_id(e.window);
  if (!window) return;
  std::shared_ptr<PressTracking> presses = window->lock.lock()->press_tracking;
  if (!presses || !presses->remove_press(e.source, e.gesture)) return;
  if (e.source == 0) {
    post_app_event(ev::WindowGesture{e.window, std::move(e.gesture)});
  } else if (e.source == 1) {
    if (std::optional<PointF> at = presses->take_mouse_long_press()) {
      RecognizedGesture g{gesture::LongTap{*at}, e.gesture.device_id, e.gesture.device_ty, e.gesture.position};
      post_app_event(ev::WindowGesture{e.window, std::move(g)});
    }
  }
}

void run_arm(AppShared& app, ev::NodeEvent&& e) {
  if (!e.target || !*e.target) return;
  const UiNode& target = *e.target;
  std::shared_ptr<UiView> view = view_by_root(app, target.root());
  if (!view) return;
  auto v = view->lock.lock();
  std::vector<uint32_t> indexes;
  std::vector<UiWidget*> path = path_to(*v->root, target, view->root_id, indexes);
  if (path.empty() || !(target.cell().any_interest() & UiNodeInterest::REQUESTS)) return;
  const RectF& r = e.data.rect;
  NodeRequest request{e.data.flags, Rect{r.x, r.y, r.x + r.width, r.y + r.height}, nullptr};
  offer_node_request(path,
                     BoxedWidgetEvent{WidgetEventItem::make<WidgetEventKind::NodeRequest>(std::move(request)),
                                      target.id(), ui_clock_now()},
                     *v->ctx);
}

void run_arm(AppShared& app, ev::FocusedKey&& e) {
  std::shared_ptr<WindowState> window = app.window_by_id(e.window);
  if (!window || !e.key) return;
  std::shared_ptr<UiView> view = window->lock.lock()->view;
  if (!view) return;
  auto v = view->lock.lock();
  if (!v->focused) return;
  UiNode target = v->focused;
  std::vector<uint32_t> indexes;
  std::vector<UiWidget*> path = path_to(*v->root, target, view->root_id, indexes);
  if (path.empty()) return;
  PathAncestors ancestors(path, path.size() - 1);
  StatusManager::propagate_event(
      false,
      BoxedWidgetEvent{WidgetEventItem::make<WidgetEventKind::Key>(std::move(e.key)), target.id(), ui_clock_now()},
      ancestors, *path.back(), *v->ctx);
}

void run_arm(AppShared& app, ev::SetUiScale&& e) {
  std::shared_ptr<UiView> view = view_by_root(app, e.root);
  if (!view) return;
  {
    auto v = view->lock.lock();
    UiContext& ctx = *v->ctx;
    UiContextMeta& meta = ctx.meta;
    const float floor_scale = 1.0f / meta.window_scale;
    float s = static_cast<float>(e.scale) / 1024.0f;
    s = std::isnan(s) ? floor_scale : std::max(s, floor_scale);
    if (s != meta.zoom) {
      // The UI scale and the display's scale, each kept within [0.1, 10]; the effective scale is at least 1.
      meta.zoom = s;
      const uint8_t changes = meta.changes;
      meta.set_viewport(meta.px_origin, meta.px_size);
      meta.changes = changes | kChangedScale;
      // A minimised window has no size to scale by: its next resize writes the uniform.
      if (ctx.gpu && meta.px_size[0] != 0 && meta.px_size[1] != 0) {
        if (auto written = write_ui_meta(*ctx.gpu, meta); !written) {
          KLOG_ERROR("kgui::ui::ui_view", "Failed to write ui meta: {}", written.error().message);
        }
      }
    }
  }
  view->root_node.mark_dirty(false);
}

void run_arm(AppShared& app, ev::NodeReleased&& e) {
  if (!e.node || !*e.node) return;
  const UiNode& released = *e.node;
  std::shared_ptr<UiView> view;
  {
    auto s = app.state.lock();
    for (auto& [id, w] : s->windows) {
      std::shared_ptr<UiView> candidate = w->lock.lock()->view;
      if (candidate && candidate->lock.lock()->focused == released) {
        view = std::move(candidate);
        break;
      }
    }
  }
  if (!view) return;
  auto v = view->lock.lock();
  if (!(v->focused == released)) return;
  UiWidget& root = *v->root;
  if (!(root.ui_node().cell().any_status() & S::FOCUSED)) return;
  std::vector<UiWidget*> path;
  path.reserve(256);
  path.push_back(&root);
  while (!(path.back()->ui_node().status() & S::FOCUSED)) {
    UiWidgetList& kids = path.back()->children();
    UiWidget* next = nullptr;
    for (size_t i = 0; i < kids.len() && next == nullptr; ++i) {
      if (kids.get_mut(i).ui_node().cell().any_status() & S::FOCUSED) next = &kids.get_mut(i);
    }
    if (next == nullptr) break;
    path.push_back(next);
  }
  for (size_t k = path.size(); k-- > 0;) {
    UiNodeCell& cell = path[k]->ui_node().cell();
    // A new focus is on its way: it settles the words.
    if (cell.any_status() & S::FOCUS_REQUEST) return;
    CellLock lock(cell);
    UiNodeCell::clear(cell.subtree_status, S::FOCUSED);
  }
  BoxedWidgetEvent event{WidgetEventItem::make<WidgetEventKind::FocusRelease>(), path.back()->ui_node().id(),
                         ui_clock_now()};
  for (size_t k = path.size(); k-- > 0;) {
    UiWidget& w = *path[k];
    if (!(w.ui_node().interest() & UiNodeInterest::KEYS)) continue;
    PathAncestors ancestors(path, k);
    WidgetEventControl r = w.on_event(std::move(event), ancestors, *v->ctx);
    if (r.code != WidgetEventCode::Proceed || !r.event) break;
    event = std::move(*r.event);
  }
}

void run_arm(AppShared& app, ev::ClearFocus&& e) {
  std::shared_ptr<WindowState> window = app.window_by_root(e.root);
  if (!window) return;
  std::shared_ptr<UiView> view = window->lock.lock()->view;
  if (view) {
    bool released = false;
    {
      auto v = view->lock.lock();
      if (v->root->ui_node().cell().any_status() & S::FOCUSED) {
        StatusManager::apply_focus(*v->root, true, *v->ctx);
        released = true;
      }
    }
    if (released) schedule_redraw_timer(view->root_id);
  }
  auto w = window->lock.lock();
  if (w->native_window) w->native_window->set_ime_allowed(false);
  w->ime_allowed = false;
}

}  // namespace kgui
