/*
 * Turns an eased progress into the opacity and affine transform of a composited snapshot, and
 * steps a running transition on animation frames. The geometry is computed from the composite's
 * centre and `snap_size`, both written at place time, so placing has to precede the progress that
 * is drawn. A frame ticks the controller first and feeds its value into the transform; once it
 * stops, the direction decides how the transition ends.
 */
#include "kgui/ui/ui_widgets/ui_popups/snapshot_transition.h"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "kgui/ui/ui_physics/curves.h"

namespace kgui {
namespace {

AnimationController eased_controller(uint64_t duration) {
  return AnimationController(std::make_unique<CurveReverse>(std::make_unique<CurveCubic>()), duration);
}

Vec2 mid(const Rect& r) { return Vec2{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

}  // namespace

// The slope 0.91 / 0.7 = 1.3 covers what is left from 0.09 to 1, so 0.65 gives 0.09 + 0.35 * 1.3 =
// 0.545.
float snapshot_travel(float t) { return t <= 0.3f ? t * t : 0.09f + (t - 0.3f) * 0.91f / 0.7f; }

SnapshotTransition::SnapshotTransition(const UiNode& owner, AnimationController a, std::optional<Rect> tr,
                                       SnapshotAnimation kind)
    : anim(std::move(a)), trigger(tr), animation(kind) {
  owner.request_update();
}

AnimationController SnapshotTransition::opening(uint64_t now, const UiNode& node) {
  AnimationController c = eased_controller(kOpeningUs);
  c.play_forward(now, node);
  return c;
}

AnimationController SnapshotTransition::closing(uint64_t now, const UiNode& node) {
  AnimationController c = eased_controller(kClosingUs);
  c.play_reverse(now, node);
  return c;
}

void SnapshotTransition::set_progress(float t) {
  const SnapshotAnimation::Kind kind = animation.kind;
  composite.opacity = (kind == SnapshotAnimation::ScaleFade || kind == SnapshotAnimation::Fade) ? t : 1.0f;
  if (kind == SnapshotAnimation::Fade) {
    composite.transform = Affine2{};
    return;
  }
  const float s = snapshot_travel(t);
  const Vec2 big = composite.center;
  const Vec2 small = trigger ? mid(*trigger) : Vec2{};
  // A point p of the snapshot lands at M (p - C) + s C + (1 - s) c: the translation is that less M C.
  auto place = [&](float a, float d) {
    const Vec2 to = trigger ? Vec2{s * big.x + (1 - s) * small.x, s * big.y + (1 - s) * small.y} : big;
    // With centres 200 and 20 and t = 0.3, s is 0.09, to.x is 18 + 18.2 = 36.2 and the translation
    // 36.2 - 60 = -23.8.
    composite.transform = Affine2{a, 0, 0, d, to.x - a * big.x, to.y - d * big.y};
  };
  if (kind == SnapshotAnimation::Scale || kind == SnapshotAnimation::ScaleFade) {
    // Without a trigger the transform is left as it was; only the opacity follows t.
    if (trigger) place(t, t);
    return;
  }
  const bool horizontal = animation.axes.horizontal;
  float r = 0;
  if (trigger) {
    const float extent = horizontal ? snap_size.width : snap_size.height;
    const float from = horizontal ? trigger->right - trigger->left : trigger->bottom - trigger->top;
    // The cap keeps a trigger larger than the snapshot from starting it stretched beyond full
    // size, and the test on `extent` avoids dividing by zero.
    r = extent > 0 ? std::min(from / extent, 1.0f) : 0.0f;
  }
  const float k = (1 - t) * r + t;
  if (horizontal) {
    place(k, 1);
  } else {
    place(1, k);
  }
}

void SnapshotTransition::prepare_render(Rect placed, const UiContextMeta& meta) {
  composite.place_area(false, placed, meta);
  snap_size = Size{placed.right - placed.left, placed.bottom - placed.top};
}

void snapshot_frame(std::optional<SnapshotTransition>& trans, bool& release_pending, const UiNode& node,
                    uint64_t now_us, UiContext& ctx) {
  if (!trans) return;
  // Read before the tick, so the branches below judge the run that was in progress.
  const bool reverse = trans->anim.st & AnimationStatus::REVERSE;
  trans->anim.tick(now_us, node);
  if (trans->anim.running()) {
    trans->set_progress(trans->anim.value());
    trans->composite.refresh(node, ctx);
  } else if (reverse) {
    // The transition has to outlive this frame: in a popup it alone keeps the content among the
    // children once `shown` is cleared.
    release_pending = true;
    node.request_update();
  } else {
    trans.reset();
    node.mark_dirty(false);
  }
}

std::string SnapshotTransition::debug() const {
  return fmt::format(
      "SnapshotTransition {{ anim: {}, trigger: {}, animation: {}, snap_size: {}x{} }}", anim.debug(),
      trigger ? fmt::format("Some(({}, {}, {}, {}))", trigger->left, trigger->top, trigger->right, trigger->bottom)
              : "None",
      static_cast<int>(animation.kind), snap_size.width, snap_size.height);
}

}  // namespace kgui
