#pragma once

// StatusManager: the walks over one window's widget tree that turn node requests into work and deliver
// widget events. All of them run on the main thread.
//
//   uint16_t changed = StatusManager::run_status_pass(root, std::nullopt, true, ctx);  // after a frame request
//   StatusManager::broadcast_event(root, ctx, WidgetEventItem::make<WidgetEventKind::Resized>(), now);
//                                  // to every interested widget
//
// Walks keep an explicit stack (room for 256 entries first) of (widget, next child index, phase data); the
// entries below the top double as the top widget's ancestors. A walk reads `len` again before every `get`,
// holds no node lock while it calls a widget, and, after a call that may change the tree, checks that the
// entry's widget is still its parent's child at the same index before it goes below it; so a handler may add
// or remove children below itself, or its parent's other children, mid-walk. The marking phases descend only
// into children whose subtree word carries the phase's bit: their cost follows the marked paths.

#include <cstdint>
#include <functional>
#include <optional>

#include "kgui/ui/ui_context/ui_context_data.h"
#include "kgui/ui/ui_widget/ui_widget.h"
#include "kgui/ui/widget_event.h"

namespace kgui {

// The window's pointer-hover state, as `refresh_hover` reads and updates it.
class HoverTracking {
 public:
  virtual std::optional<Offset> last_pointer() const = 0;
  // The node the pointer is over, or 0.
  virtual NodeIdentity hover_node() const = 0;
  // Moves the pointer path to `node` (empty: to nothing), notifying the widgets left and entered.
  virtual void update_pointer_path(const UiNode& node) = 0;

 protected:
  ~HoverTracking() = default;
};

struct StatusManager {
  // Runs turns until one finds nothing to do; each turn runs the first phase whose bit the root's words carry:
  // re-link (0x02), DIRTY to LAYOUT_NOW, RENDER_REQUEST to RENDER_NOW, clear INTEREST_ADDED, recompute
  // interest (0x40), updates (0x80, with `run_updates`), focus (0x200, only without `mask`). Returns the OR of
  // the root's low status bytes (limited to `mask`) over all turns, and without `mask` the high bytes too.
  static uint16_t run_status_pass(UiWidget& root, std::optional<uint8_t> mask, bool run_updates, UiContext& ctx);
  // Along every path marked with `from`, replaces `from` by `to` in own and subtree words.
  static void replace_bits(UiWidget& root, uint8_t from, uint8_t to);
  // The focus phase: the first unfocused requester in pre-order gains focus, every focused node loses it; with
  // `release_only` nobody gains it. Each change is delivered as `Focus`.
  static void apply_focus(UiWidget& root, bool release_only, UiContext& ctx);
  // The node that holds focus (FOCUSED in its own status), found along the nodes whose words carry it.
  static UiNode find_focused(UiWidget& root);

  // Delivers `event` to every widget whose own interest admits its kind, children before parents. A handler's
  // answer other than `Proceed` does not stop it: the next handler gets the event as first boxed.
  static void broadcast_event(UiWidget& root, UiContext& ctx, WidgetEventItem event, uint64_t time_us);
  // Delivers to `widget` and, unless `single`, to the interested ancestors while the answer and the kind say
  // go on.
  static WidgetEventControl propagate_event(bool single, BoxedWidgetEvent event, UiWidgetAncestors& ancestors,
                                            UiWidget& widget, UiContext& ctx);
  // Fills an absent target with the widget's node, delivers to it and bubbles on as the answer says.
  static WidgetEventControl dispatch_targeted_event(BoxedWidgetEvent event, UiWidgetAncestors& ancestors,
                                                    UiWidget& widget, UiContext& ctx);
  // Delivers to the widget under (x, y) whose node's interest has `bit`; a `PassThrough` answer moves on to the
  // next rectangle underneath. False when the node found is no longer reachable from the root.
  static bool dispatch_at_point(UiWidget& root, UiContext& ctx, BoxedWidgetEvent event, float x, float y, uint16_t bit);
  // After a layout change: moves the hover to the node now under the pointer and delivers `PointerMove` to it.
  static void refresh_hover(UiWidget& root, UiContext& ctx, HoverTracking& window);
  // Calls on_animation_frame on every widget with ANIMATION_FRAMES interest, in pre-order.
  static void dispatch_animation_frames(UiWidget& root, uint64_t now_us, UiContext& ctx);

  // The widget walk of a closure posted for `target` (AppEvent 4): calls on_update, children first, on every
  // widget marked UPDATE_REQUEST, and `call` right after the target widget's. False when the walk did not
  // reach the target.
  static bool run_widget_closure(UiWidget& root, UiContext& ctx, NodeIdentity target,
                                 const std::function<void(UiWidget&, UiWidgetAncestors&, UiContext&)>& call);
};

}  // namespace kgui
