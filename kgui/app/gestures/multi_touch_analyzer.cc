/*
 * A state machine in `st_` that turns touch samples into gesture events. Samples collect per
 * finger until an event drains them, and each event is queued for the owner and followed by a wake
 * through the task pool. The first finger arms a timer whose callback only sets a flag in the
 * shared record; the long tap itself runs later in poll_shared(), called by the owner or by the
 * next touch. Once a long tap or two-finger gesture is done, nothing new starts until the last
 * finger is up.
 */
#include "kgui/app/gestures/multi_touch_analyzer.h"

#include <algorithm>
#include <cmath>

#include "klib/taskpool/max_worker_task_pool.h"

namespace kgui {
namespace {

using Ty = MultiTouchEvent::Ty;

float length_sq(PointF p) { return p.x * p.x + p.y * p.y; }
PointF minus(PointF a, PointF b) { return {a.x - b.x, a.y - b.y}; }
PointF mid(PointF a, PointF b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }

}  // namespace

MultiRawTouchAnalyzer::MultiRawTouchAnalyzer() : shared_(std::make_shared<Shared>()) {}

MultiRawTouchAnalyzer::~MultiRawTouchAnalyzer() { cancel_timer(); }

void MultiRawTouchAnalyzer::set_waker(Waker waker) {
  shared_->lock()->waker = std::make_shared<const Waker>(std::move(waker));
}

bool MultiRawTouchAnalyzer::has_waker() { return shared_->lock()->waker != nullptr; }

// The task holds the shared record, so a wake in flight may outlive the analyser. The waker is
// read again there, since it may have been replaced.
void MultiRawTouchAnalyzer::notify(const std::shared_ptr<Shared>& shared) {
  if (!shared->lock()->waker) return;
  klib::spawn_on_task_pool([shared] {
    std::shared_ptr<const Waker> waker = shared->lock()->waker;
    if (waker) (*waker)();
  });
}

// Arguments are evaluated before the waker check, so a drain() in the call empties the samples
// even when the event is dropped.
void MultiRawTouchAnalyzer::push(Ty ty, PointF point, std::vector<FingerSamples> pts, float scale, float change) {
  if (!has_waker()) return;
  evs_.push_back(MultiTouchEvent{ty, point, scale, change, std::move(pts)});
  notify(shared_);
}

void MultiRawTouchAnalyzer::cancel_timer() {
  if (single_long_tap_timer_) UiTimer::global().cancel_call(*std::exchange(single_long_tap_timer_, std::nullopt));
}

MultiRawTouchAnalyzer::Finger* MultiRawTouchAnalyzer::finger(uint64_t id) {
  auto it = std::find_if(fingers_.begin(), fingers_.end(), [&](const Finger& f) { return f.id == id; });
  return it == fingers_.end() ? nullptr : &*it;
}

// The last drained sample wins over newer undrained ones: the result is where the finger stood at
// the last report.
std::optional<PointF> MultiRawTouchAnalyzer::current_point(const Finger& f) const {
  if (f.last_pt) return f.last_pt->point;
  if (!f.pts.empty()) return f.pts.back().point;
  return std::nullopt;
}

std::optional<PointF> MultiRawTouchAnalyzer::displacement(const Finger& f) const {
  if (f.pts.empty()) return std::nullopt;
  return minus(f.pts.back().point, f.pts.front().point);
}

FingerSamples MultiRawTouchAnalyzer::drain(Finger& f) {
  FingerSamples out{f.id, {f.pts.begin(), f.pts.end()}};
  if (!f.pts.empty()) f.last_pt = f.pts.back();
  f.pts.clear();
  return out;
}

std::vector<FingerSamples> MultiRawTouchAnalyzer::drain_all() {
  std::vector<FingerSamples> out;
  for (Finger& f : fingers_) out.push_back(drain(f));
  return out;
}

// Reads undrained samples, so it must run before drain_all() and needs at least one sample from
// both fingers.
PointF MultiRawTouchAnalyzer::two_finger_centre() const {
  return mid(fingers_[0].pts.back().point, fingers_[1].pts.back().point);
}

// The new point is appended but not yet drained, so current_point() still gives the previous one.
// A zoom begun at distance 120 and moved to 180 reports scale 1.5 and change 60.
void MultiRawTouchAnalyzer::zoom_update(Finger& moving, PointF point) {
  Finger& other = &moving == &fingers_[0] ? fingers_[1] : fingers_[0];
  std::optional<PointF> p = current_point(moving);
  std::optional<PointF> q = current_point(other);
  if (!p || !q || *p == point) return;
  const float d = std::sqrt(length_sq(minus(point, *q)));
  const float before = std::sqrt(length_sq(minus(*p, *q)));
  // Fingers that started at one point give no distance to scale by.
  const float scale = zoom_base_dis_ > 0 ? d / zoom_base_dis_ : 1.0f;
  push(Ty::Zoom, {}, drain_all(), scale, d - before);
}

void MultiRawTouchAnalyzer::on_raw_touch(float scale, RawTouchInput touch) {
  // A due long tap runs before this touch is handled; otherwise the release after a long hold
  // would count as a Tap.
  if (shared_->lock()->flags & 1) poll_shared();
  const uint64_t now = ui_clock_now();
  const TouchSample sample{{static_cast<float>(touch.x) / scale, static_cast<float>(touch.y) / scale}, now};
  const PointF point = sample.point;
  const float r2 = tap_radius * tap_radius;
  auto append = [](Finger& f, TouchSample s) {
    if (f.pts.size() >= kMaxSamples) f.pts.pop_front();
    f.pts.push_back(s);
  };
  switch (touch.phase) {
    case TouchPhase::Started: {
      std::erase_if(fingers_, [&](const Finger& f) { return f.id == touch.id; });
      fingers_.push_back(Finger{touch.id, now, std::nullopt, {sample}});
      if (fingers_.size() == 1 && has_waker()) {
        cancel_timer();
        // The callback runs on the timer's thread and may outlast the analyser, so it holds only
        // the shared record, and weakly.
        std::weak_ptr<Shared> weak = shared_;
        single_long_tap_timer_ = UiTimer::global().schedule_callback(now + kLongTapUs, [weak] {
          std::shared_ptr<Shared> shared = weak.lock();
          if (!shared) return;
          shared->lock()->flags |= 1;
          notify(shared);
        });
      } else if (fingers_.size() > 1 && st_ == 0) {
        cancel_timer();
        st_ = 1;
      }
      return;
    }
    case TouchPhase::Moved: {
      Finger* f = finger(touch.id);
      if (st_ == 2 || f == nullptr) return;
      append(*f, sample);
      const bool first_two = fingers_.size() >= 2 && (f == &fingers_[0] || f == &fingers_[1]);
      if (fingers_.size() == 1) {
        // Squares are compared to avoid a root: with radius 15, a move of (9, 12) gives 81 + 144 =
        // 225 and starts the drag.
        if (st_ == 0 && length_sq(*displacement(*f)) >= r2) {
          st_ = 3;
          cancel_timer();
          push(Ty::DragStart, point, {drain(*f)});
        } else if (st_ == 3) {
          push(Ty::DragMove, point, {drain(*f)});
        }
      } else if (st_ == 1 && fingers_.size() == 2) {
        const PointF d0 = displacement(fingers_[0]).value_or(PointF{});
        const PointF d1 = displacement(fingers_[1]).value_or(PointF{});
        // Zoom is tested first, since a pinch with one moving finger also passes the drag test.
        // One finger moving 20 alone differs by 20 and zooms; parallel moves of 15 and 15.5 differ
        // by 0.5 and drag.
        if (length_sq(minus(d0, d1)) > r2) {
          st_ = 5;
          // The base is the distance when the zoom is recognised, not at touch-down.
          zoom_base_dis_ = std::sqrt(length_sq(minus(fingers_[0].pts.back().point, fingers_[1].pts.back().point)));
          const PointF centre = two_finger_centre();
          push(Ty::ZoomStart, centre, drain_all());
        } else if (length_sq(d0) > r2 || length_sq(d1) > r2) {
          st_ = 4;
          const PointF centre = two_finger_centre();
          push(Ty::DragTwoStart, centre, drain_all());
        }
      } else if (st_ == 4 && first_two) {
        Finger& other = f == &fingers_[0] ? fingers_[1] : fingers_[0];
        if (std::optional<PointF> q = current_point(other)) push(Ty::DragTwoMove, mid(*q, point), drain_all());
      } else if (st_ == 5 && first_two) {
        zoom_update(*f, point);
      }
      return;
    }
    case TouchPhase::Ended:
    case TouchPhase::Cancelled: {
      Finger* f = finger(touch.id);
      if (f == nullptr) {
        if (st_ != 2 && fingers_.empty()) st_ = 0;
        return;
      }
      append(*f, sample);
      switch (st_) {
        case 0: {
          // Halfway between touch-down and release: (10, 10) to (20, 10) gives (15, 10).
          const PointF at = mid(f->pts.front().point, f->pts.back().point);
          push(Ty::Tap, at, drain_all());
          break;
        }
        case 2:
          // State 2 also follows a finished two-finger gesture; a stored position tells that a
          // long tap is what ends here.
          if (fingers_.size() == 1 && long_tap_pos_)
            push(Ty::LongTapEnd, *std::exchange(long_tap_pos_, std::nullopt), {});
          break;
        case 3: push(Ty::DragEnd, point, drain_all()); break;
        case 4:
        case 5:
          if (fingers_.size() >= 2 && (f == &fingers_[0] || f == &fingers_[1])) {
            Finger& other = f == &fingers_[0] ? fingers_[1] : fingers_[0];
            if (std::optional<PointF> q = current_point(other)) {
              const Ty end = st_ == 5 ? Ty::ZoomEnd : Ty::DragTwoEnd;
              // Reports the final distance before ZoomEnd; it sends nothing when the finger did
              // not move.
              if (st_ == 5) zoom_update(*f, point);
              st_ = 2;
              push(end, mid(*q, point), drain_all());
            }
          }
          break;
        default: break;
      }
      // Erased only after the switch, because `f` and `other` point into this vector.
      std::erase_if(fingers_, [&](const Finger& x) { return x.id == touch.id; });
      if (fingers_.empty()) {
        st_ = 0;
        push(Ty::End, {}, {});
      }
      return;
    }
  }
}

void MultiRawTouchAnalyzer::poll_shared() {
  // Read and cleared under one lock, so a flag set meanwhile by the timer's thread is not lost.
  const uint8_t flags = std::exchange(shared_->lock()->flags, 0);
  if (flags & 1) long_tap_timeout();
}

void MultiRawTouchAnalyzer::long_tap_timeout() {
  // The time may come after a drag began or a second finger landed; it is ignored then.
  if (st_ != 0 || fingers_.size() != 1) return;
  st_ = 2;
  cancel_timer();
  Finger& f = fingers_[0];
  if (f.pts.empty()) return;
  long_tap_pos_ = f.pts.back().point;
  push(Ty::LongTap, *long_tap_pos_, {drain(f)});
}

}  // namespace kgui
