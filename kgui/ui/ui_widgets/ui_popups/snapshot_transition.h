#pragma once

// SnapshotTransition: animates a subtree's appearance or disappearance without laying it out again each
// frame. The subtree is drawn once into a composited snapshot (CompisitionLayer) and only the snapshot's
// 2-D transform and opacity follow the eased progress; the snapshot can grow out of the rectangle of the
// widget that opened it (the trigger), fade, or both.
//
//   trans.emplace(node, SnapshotTransition::opening(ui_clock_now(), node), trigger_rect,
//                 SnapshotAnimation{SnapshotAnimation::ScaleFade});
//   ... place:   trans->prepare_render(placed_rect, ctx.meta);
//   ... render:  trans->render(ctx, node, [&] { visit_child_render(child, ctx); });
//   ... frame:   snapshot_frame(trans, release_pending, node, now, ctx);
//
// Lifetime: the owner makes one when a show or hide starts, turns `anim` round in place when the request
// changes direction, and drops it when `anim` stops; the subtree is drawn directly again from then on.
// Main thread only, like its owner.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "kgui/ui/ui_context/composition_layer.h"
#include "kgui/ui/ui_context/ui_context_data.h"
#include "kgui/ui/ui_node/ui_node.h"
#include "kgui/ui/ui_physics/animation_controller.h"
#include "kgui/ui/ui_widget/ui_layout.h"

namespace kgui {

// The kind of transition: how the snapshot's opacity and geometry follow the eased progress t.
struct SnapshotAnimation {
  enum Kind : uint8_t {
    Scale = 0,      // opacity 1, grows out of the trigger
    ScaleFade = 1,  // opacity t, grows out of the trigger
    AxisScale = 2,  // opacity 1, stretches along one axis from the trigger's extent
    Fade = 3,       // opacity t, identity transform
  };
  // AxisScale's payload: false stretches the vertical extent, true the horizontal one.
  struct Axes {
    bool horizontal = false;
  };
  Kind kind = ScaleFade;
  Axes axes;
};

class SnapshotTransition {
 public:
  static constexpr uint64_t kOpeningUs = 250'000;
  static constexpr uint64_t kClosingUs = 166'666;

  // Requests an update of `owner`; a fresh composite (identity, opacity 1, always composited), snap size 0.
  SnapshotTransition(const UiNode& owner, AnimationController anim, std::optional<Rect> trigger,
                     SnapshotAnimation animation);

  // The two controllers of shows and hides, eased 1 - (1 - p)^3, started at `now` (forwards from 0 and
  // backwards from 1); both subscribe `node` to animation frames.
  static AnimationController opening(uint64_t now, const UiNode& node);
  static AnimationController closing(uint64_t now, const UiNode& node);

  // Writes the composite's opacity and transform for the eased progress t (0 gone, 1 fully shown).
  void set_progress(float t);
  // Place time: the composite's area becomes `placed` (the subtree's placed rectangle), whose size is kept as
  // `snap_size`.
  void prepare_render(Rect placed, const UiContextMeta& meta);
  // Render time: the progress from the controller, then `content` drawn through the composite, snapshotted
  // afresh when the context changed its scale, theme, language or contexts, or `node` is being re-laid out.
  template <class Content>
  void render(UiContextData& ctx, const UiNode& node, Content&& content) {
    set_progress(anim.value());
    const bool force = (ctx.meta.changes & kRestyleChanges) || (node.status() & UiNodeStatus::RENDER_NOW);
    composite.render_content(ctx, force, std::forward<Content>(content));
  }

  std::string debug() const;

  AnimationController anim;
  std::optional<Rect> trigger;
  SnapshotAnimation animation;
  Size snap_size;
  CompisitionLayer composite;
};

// An animation frame of the owner of `node`, whose running transition (if any) is `trans`: the controller
// advances and, while it runs, the progress and the composite follow. A finished hide sets `release_pending`
// and asks for an update (the owner drops the transition there); a finished show drops it at once and marks
// the node dirty (the subtree is drawn directly from then on).
void snapshot_frame(std::optional<SnapshotTransition>& trans, bool& release_pending, const UiNode& node,
                    uint64_t now_us, UiContext& ctx);

// The positional easing of the trigger-to-snapshot travel: t^2 up to 0.3, then linear to 1.
float snapshot_travel(float t);

}  // namespace kgui
