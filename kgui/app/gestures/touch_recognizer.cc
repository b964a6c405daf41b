/*
 * Classifies one window's touches with a state machine that stays Idle until the first finger's
 * behaviour decides the gesture. on_touch() runs idle() first and, when that leaves Idle, passes
 * the same touch on to the new state's handler, so the deciding touch is also the gesture's first
 * step. Drag gestures are posted as app events, while wheel, raw and pinch steps are appended to
 * `out`. Outside raw touching, the other states rely on `tracked` being set.
 */
#include "kgui/app/gestures/touch_recognizer.h"

#include <cmath>
#include <utility>

#include "kgui/app_event/post_app_event.h"
#include "kgui/app_event/recognized_gesture.h"
#include "kgui/ui/ui_context/hit_rects.h"
#include "klib/macros/logger.h"

namespace kgui {
namespace {

bool ends(TouchPhase p) { return p == TouchPhase::Ended || p == TouchPhase::Cancelled; }

uint8_t flags_of(const UiNode& node) { return node.cell().touch_flags; }

void post(WindowId window, GestureKind ty, PointF position) {
  post_app_event(ev::WindowGesture{window, RecognizedGesture{std::move(ty), 0, kTouchDevice, position}});
}

// The first node under `p` with any touch flag, or nothing.
UiNode touch_target(const UiContextData& ctx, PointF p) {
  HitSearch search(ctx);
  while (const HitRect* hit = search.next()) {
    // A node whose only flag is kBlocks matches too and ends the search, so nodes after it can't
    // become the target.
    if (hit->rect.contains(p.x, p.y) && (flags_of(hit->node) & touch_flag::kAny)) return hit->node;
  }
  return UiNode();
}

// What a finger leaving the tap radius turns into, from the nodes under its start: a raw drag (0x10) or a
// scroll along the axis it moved most on (0x04, 0x08). Each row speaks once, by its first match in search
// order, so that a drag widget drawn over a scroller in the same row keeps the drag; a later row's scroll
// match replaces the finding.
uint8_t drag_finding(const UiContextData& ctx, PointF start, float adx, float ady) {
  uint8_t finding = 0;
  const RenderRow* decided = nullptr;
  HitSearch search(ctx);
  while (const HitRect* hit = search.next()) {
    if (search.row() == decided || !hit->rect.contains(start.x, start.y)) continue;
    const uint8_t f = flags_of(hit->node);
    if (f & touch_flag::kRawDrag) {
      finding |= touch_flag::kRawDrag;
    } else if (((f & touch_flag::kScrollsX) && adx >= ady) || ((f & touch_flag::kScrollsY) && ady >= adx)) {
      // Both scroll bits are kept whichever axis matched: flags 0x0c with adx 20 and ady 5 give
      // 0x0c. A node with kScrollsY alone doesn't match that move, and its row stays open for the
      // next hit.
      finding = f & (touch_flag::kScrollsX | touch_flag::kScrollsY);
    } else {
      continue;
    }
    decided = search.row();
  }
  return finding;
}

}  // namespace

// Leaves `last_position`, `speed` and `tap_cfg` as they are. Callers copy what they still need
// first, as this drops `tracked` and both targets.
void TouchRecognizer::reset() {
  state = TouchState::Idle;
  raw_target = UiNode();
  pinch_target = UiNode();
  raw_ids.clear();
  tracked.reset();
  tap_samples.clear();
  pinch.reset();
}

void TouchRecognizer::on_touch(WindowId window, const TouchPoint& t, const UiContextData& ctx, float scale,
                               uint64_t now, TapHands hands, std::vector<WindowEv>& out) {
  if (state == TouchState::Idle) {
    idle(window, t, ctx, now, out);
    if (state == TouchState::Idle) return;
  }
  if (state == TouchState::RawTouching) {
    raw_touch(t, out);
  } else {
    tracked_step(window, t, scale, now, hands, out);
  }
}

void TouchRecognizer::idle(WindowId window, const TouchPoint& t, const UiContextData& ctx, uint64_t now,
                           std::vector<WindowEv>& out) {
  last_position = t.point;
  if (!tracked) {
    if (t.phase != TouchPhase::Started) return;
    UiNode node = touch_target(ctx, t.point);
    const uint8_t f = node ? flags_of(node) : 0;
    if (f & touch_flag::kRawTouches) {
      // Returns before `tracked` is set: raw touching lives in `raw_target` and `raw_ids`, and
      // on_touch() hands this first touch to raw_touch().
      raw_target = std::move(node);
      state = TouchState::RawTouching;
      return;
    }
    if (f & touch_flag::kPinch) pinch_target = node;
    tracked = Tracked{t.finger, now, t.point};
    // Without kDelayedDrag the drag starts on touch down; with it the decision waits for a move
    // that leaves `tap_radius`.
    if ((f & touch_flag::kRawDrag) && !(f & touch_flag::kDelayedDrag)) {
      post(window, gesture::RawDragStart{{DragSample{t.point, now}}}, t.point);
      state = TouchState::RawDragging;
    }
    return;
  }
  if (t.finger != tracked->finger) {
    if (t.phase != TouchPhase::Started) return;
    if (pinch_target) {
      // Only seeds the first finger; the second one's touch then reaches feed_pinch() through
      // tracked_step() and produces the Start step.
      begin_pinch(window, tracked->start);
    } else {
      // The first finger is forgotten: the new one starts the gesture.
      reset();
      // reset() cleared `tracked`, so this call takes the first-finger branch and can't recurse
      // again.
      idle(window, t, ctx, now, out);
    }
    return;
  }
  if (t.phase == TouchPhase::Moved) {
    const float dx = tracked->start.x - t.point.x, dy = tracked->start.y - t.point.y;
    // Compared squared. With the default radii a move of (10, 12) gives 244, below 256, and may
    // still be a tap; (20, 0) gives 400 and is looked up as a drag or scroll.
    const float d2 = dx * dx + dy * dy;
    const float r = tap_cfg.tap_radius, max_r = tap_cfg.tap_max_radius;
    if (d2 < r * r) {
      tap_samples.push_back({t.point, now});
      return;
    }
    const uint8_t finding = drag_finding(ctx, tracked->start, std::fabs(dx), std::fabs(dy));
    if (finding & touch_flag::kRawDrag) {
      // Carries the samples gathered inside the tap radius; the point that left it follows as a
      // RawDrag from tracked_step() in the same call.
      post(window, gesture::RawDragStart{tap_samples}, tracked->start);
      state = TouchState::RawDragging;
    } else if (finding & (touch_flag::kScrollsX | touch_flag::kScrollsY)) {
      state = TouchState::Scrolling;
    } else if (d2 >= max_r * max_r) {
      // Between the two radii, with no drag or scroll found, the state stays Idle, so lifting 20
      // units away still taps; from 32 on it can't.
      state = TouchState::Ignoring;
    }
  } else if (ends(t.phase)) {
    state = TouchState::TapRelease;
  }
}

void TouchRecognizer::begin_pinch(WindowId window, PointF at) {
  // Needs the old `state`, so it comes before the change below: a running raw drag gets its end
  // before the pinch starts.
  if (state == TouchState::RawDragging) post(window, gesture::RawDragEnd{last_position}, tracked->start);
  pinch.emplace();
  // Put in directly, as this finger's Started was consumed earlier; the second finger's Started
  // then completes the pair.
  if (tracked) pinch->fingers.push_back({tracked->finger, at});
  state = TouchState::Pinching;
}

void TouchRecognizer::feed_pinch(const TouchPoint& t, std::vector<WindowEv>& out) {
  if (!pinch) return;
  std::optional<PinchEv> e = pinch->feed(t.finger, t.phase, t.point);
  if (!e) return;
  // Indexed by PinchEv::Kind in declaration order, so reordering that enum needs a matching change
  // here.
  static constexpr uint32_t kPhase[] = {0, 1, 2, 3};
  wev_item::PinchTouchForWg step{pinch_target, kPhase[static_cast<int>(e->kind)], e->centre, e->scale};
  if (e->kind == PinchEv::Kind::End || e->kind == PinchEv::Kind::Cancelled) {
    UiNode target = pinch_target;
    reset();
    if (!target) return;
  } else if (!pinch_target) {
    return;
  }
  out.push_back(std::move(step));
}

void TouchRecognizer::tracked_step(WindowId window, const TouchPoint& t, float scale, uint64_t now, TapHands hands,
                                   std::vector<WindowEv>& out) {
  if (state == TouchState::Pinching) {
    feed_pinch(t, out);
    return;
  }
  if (t.phase == TouchPhase::Started) {
    if (t.finger != tracked->finger && pinch_target) {
      begin_pinch(window, last_position);
      feed_pinch(t, out);
    }
    return;
  }
  switch (state) {
    case TouchState::Scrolling:
      if (t.phase == TouchPhase::Moved) {
        if (std::optional<PointF> d = speed.step(t.point, scale, last_position, now)) {
          hands.mouse.cursor_pos = t.point;
          out.push_back(wev_item::MouseWheel{.pixels = true, .dx = d->x, .dy = d->y, .phase = 1});
        }
      } else {
        last_position = t.point;
        // The pointer goes back to where the finger landed, so the wheel end is delivered there
        // rather than at the lift point.
        hands.mouse.cursor_pos = tracked->start;
        out.push_back(wev_item::TouchWheelEnd{speed.release()});
        reset();
      }
      return;
    case TouchState::RawDragging:
      if (t.phase == TouchPhase::Moved) {
        post(window, gesture::RawDrag{{DragSample{t.point, now}}}, tracked->start);
        last_position = t.point;
      } else {
        post(window, gesture::RawDragEnd{t.point}, tracked->start);
        reset();
      }
      return;
    case TouchState::TapRelease: {
      const Tracked start = *tracked;
      // The tap is replayed as a button press at the start position and time, then a release at
      // the last point and `now`.
      hands.mouse.cursor_pos = start.start;
      hands.mouse.on_button(window, hands.presses, kTouchDevice, true, MouseButtonKind{0, 0}, start.start_us);
      hands.mouse.cursor_pos = t.point;
      hands.mouse.on_button(window, hands.presses, kTouchDevice, false, MouseButtonKind{0, 0}, now);
      reset();
      return;
    }
    case TouchState::Ignoring:
      if (ends(t.phase)) reset();
      return;
    default: return;
  }
}

void TouchRecognizer::raw_touch(const TouchPoint& t, std::vector<WindowEv>& out) {
  // Taken before the last finger's end clears `raw_target`, so that end is still delivered.
  UiNode target = raw_target;
  if (t.phase == TouchPhase::Started) {
    raw_ids.insert(t.finger);
  } else if (ends(t.phase)) {
    raw_ids.erase(t.finger);
    if (raw_ids.empty()) {
      raw_target = UiNode();
      state = TouchState::Idle;
    }
  }
  if (!target) {
    KLOG_ERROR("kgui::app::gesture_recognizer::touch_recognizer", "No lock wg and failed to dispatch raw touch ev");
    return;
  }
  PlainPayload touch{static_cast<uint32_t>(t.phase), {t.point.x, t.point.y, t.force, 0}, t.finger};
  out.push_back(wev_item::RawTouchForWg{std::move(target), touch});
}

}  // namespace kgui
