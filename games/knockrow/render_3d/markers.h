#pragma once

// Click markers (a growing, fading ring where the player tapped) and the press marker (a ring that grows
// while a press is held), shared by the render manager, its frames and the fade task under their own
// spin lock. The fade task runs while any marker is shown: every 16 ms it drops the click markers that
// have faded out and asks the view for a frame.

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <glm/vec2.hpp>

#include "games/knockrow/render_3d/render_types.h"
#include "games/play_base/render_utils/dynamic_buffer.h"
#include "klib/sync/locks/tiny_lock.h"
#include "klib/task/future.h"

namespace knockrow {

using MarkerClock = std::chrono::steady_clock;

inline constexpr size_t kMaxClickMarkers = 16;
// Click markers and the press marker drawn by one frame.
inline constexpr size_t kMarkerSlots = kMaxClickMarkers + 1;
inline constexpr std::chrono::milliseconds kClickMarkerLife{450};
inline constexpr std::chrono::milliseconds kMarkerFadeTick{16};
// The press marker's ring grows for this long after the press, then keeps its size.
inline constexpr std::chrono::milliseconds kPressMarkerGrowth{700};

struct ClickMarker {
  glm::vec2 pos;  // ground point (x, z)
  MarkerClock::time_point start;
};

struct MarkerState {
  std::vector<ClickMarker> clicks;  // oldest first
  std::optional<ClickMarker> press;
  bool fade_running = false;
};

using SharedMarkers = std::shared_ptr<klib::TinyLock<MarkerState>>;

// The instances a frame at `now` draws: the click markers, oldest first, then the press marker.
std::vector<play_base::ColorInstance> marker_instances(const MarkerState& markers, MarkerClock::time_point now);

// Adds a click marker at `now` (dropping the oldest when 16 are shown) and starts the fade task if it
// does not run.
void add_click_marker(const SharedMarkers& markers, glm::vec2 pos, MarkerClock::time_point now,
                      FrameRequest request_frame);
// Sets the press marker and starts the fade task if it does not run.
void set_press_marker(const SharedMarkers& markers, glm::vec2 pos, MarkerClock::time_point now,
                      FrameRequest request_frame);

// One tick of the fade task: drops the click markers at least 0.45 s old (one starting in the future
// stays); when none is left and there is no press marker, marks the task stopped and answers false.
bool fade_markers(MarkerState& markers, MarkerClock::time_point now);

// Every 16 ms: fade_markers, then a frame request, until fade_markers answers false.
klib::Future<void> click_marker_fade_task(SharedMarkers markers, FrameRequest request_frame);

}  // namespace knockrow
