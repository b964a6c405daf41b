#pragma once

// MultiRawTouchAnalyzer: turns the raw touches a widget receives into taps, long taps, one- and two-finger
// drags and zooms. The owning widget feeds every raw touch, installs a waker, and drains the events when woken.
//
//   MultiRawTouchAnalyzer analyzer;
//   analyzer.set_waker([node] { node.request_update(); });     // any thread; keep it short
//   analyzer.on_raw_touch(ctx.meta.scale, {finger, TouchPhase::Started, x_px, y_px});
//   for (MultiTouchEvent& e : analyzer.take_events()) { ... }   // in the owner's update
//   analyzer.poll_shared();                                     // when woken: runs a due long-tap
//
// The analyser itself is the owner's, on the main thread. Its shared record is also reached from the UI
// timer's thread (the long-tap callback, 300 ms after the first finger) and from task-pool workers (the waker
// calls); a TinyLock guards the waker and the pending flags, and the waker is called with no lock held.
// Without a waker no event is kept and no long-tap timer runs.
//
// A zoom whose two fingers started at one point has no start distance to scale by: it reports scale 1.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kgui/app_event/recognized_gesture.h"
#include "kgui/timer/ui_timer.h"

namespace kgui {

struct RawTouchInput {
  uint64_t id = 0;
  TouchPhase phase = TouchPhase::Started;
  double x = 0;  // device pixels
  double y = 0;
};

struct TouchSample {
  PointF point;  // logical units
  uint64_t time_us = 0;
  friend bool operator==(const TouchSample&, const TouchSample&) = default;
};

// One finger's samples since the previous drain, oldest first.
struct FingerSamples {
  uint64_t id = 0;
  std::vector<TouchSample> samples;
};

struct MultiTouchEvent {
  enum class Ty : uint8_t {
    End = 0,
    Tap,
    LongTap,
    LongTapEnd,
    DragStart,
    DragMove,
    DragEnd,
    DragTwoStart,
    DragTwoMove,
    DragTwoEnd,
    ZoomStart,
    Zoom,
    ZoomEnd,
  };
  Ty ty = Ty::End;
  PointF point;               // the point or the two fingers' centre; unused by End and Zoom
  float scale = 0;            // Zoom: distance now / distance at the start
  float distance_change = 0;  // Zoom: since the previous report
  std::vector<FingerSamples> pts;
};

class MultiRawTouchAnalyzer {
 public:
  using Waker = std::function<void()>;

  static constexpr uint64_t kLongTapUs = 300'000;
  static constexpr size_t kMaxSamples = 1024;

  MultiRawTouchAnalyzer();
  ~MultiRawTouchAnalyzer();
  MultiRawTouchAnalyzer(const MultiRawTouchAnalyzer&) = delete;
  MultiRawTouchAnalyzer& operator=(const MultiRawTouchAnalyzer&) = delete;

  // Logical units: a finger that moves this far is dragging.
  float tap_radius = 15;

  void set_waker(Waker waker);
  // `scale`: device pixels per logical unit of the owner's context.
  void on_raw_touch(float scale, RawTouchInput touch);
  // Takes the pending flags; runs the long-tap timeout when it came.
  void poll_shared();
  std::vector<MultiTouchEvent> take_events() { return std::exchange(evs_, {}); }

  // 0 pending, 1 two fingers pending, 2 long tap or finished two-finger gesture, 3 drag, 4 two-finger drag,
  // 5 zoom.
  uint8_t state() const { return st_; }

 private:
  struct Finger {
    uint64_t id = 0;
    uint64_t start_at = 0;
    std::optional<TouchSample> last_pt;
    std::deque<TouchSample> pts;
  };
  struct SharedState {
    std::shared_ptr<const Waker> waker;
    uint8_t flags = 0;  // bit 0: the long-tap time came
  };
  using Shared = klib::TinyLock<SharedState>;

  static void notify(const std::shared_ptr<Shared>& shared);
  bool has_waker();
  void push(MultiTouchEvent::Ty ty, PointF point, std::vector<FingerSamples> pts, float scale = 0, float change = 0);
  void cancel_timer();
  Finger* finger(uint64_t id);
  std::optional<PointF> current_point(const Finger& f) const;
  std::optional<PointF> displacement(const Finger& f) const;
  FingerSamples drain(Finger& f);
  std::vector<FingerSamples> drain_all();
  PointF two_finger_centre() const;
  void zoom_update(Finger& moving, PointF point);
  void long_tap_timeout();

  uint8_t st_ = 0;
  float zoom_base_dis_ = 0;
  std::vector<Finger> fingers_;
  std::vector<MultiTouchEvent> evs_;
  std::optional<DelayedCallKey> single_long_tap_timer_;
  std::optional<PointF> long_tap_pos_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace kgui
