/*
 * Keeps the click and press markers, turns them into ring instances for a frame and runs the task
 * that retires them. Adding a marker and retiring the last one both change the running flag under
 * the markers' lock, so a single fade task serves all markers and a new one starts once it has
 * stopped.
 */
#include "games/knockrow/render_3d/markers.h"

#include <algorithm>

#include "klib/task/task.h"

namespace knockrow {

namespace {

using play_base::ColorInstance;
using Seconds = std::chrono::duration<float>;

// Scales only x and z, so the ring lies flat just above height 0; pos.y becomes the world z.
ColorInstance ring(glm::vec2 pos, float s, glm::vec4 color) {
  ColorInstance r;
  r.trans = glm::mat4(1.0f);
  r.trans[0][0] = s;
  r.trans[2][2] = s;
  r.trans[3] = glm::vec4(pos.x, 0.001f, pos.y, 1.0f);
  r.color = color;
  return r;
}

// Marks the fade task running; answers whether the caller must start it.
bool claim_fade_task(MarkerState& m) { return !std::exchange(m.fade_running, true); }

void start_fade_task(const SharedMarkers& markers, FrameRequest request_frame) {
  klib::AppRuntime::spawn(click_marker_fade_task(markers, std::move(request_frame))).detach();
}

}  // namespace

std::vector<ColorInstance> marker_instances(const MarkerState& markers, MarkerClock::time_point now) {
  std::vector<ColorInstance> out;
  out.reserve(markers.clicks.size() + 1);
  for (const ClickMarker& c : markers.clicks) {
    // Age as a fraction of 0.45 s, the same span as kClickMarkerLife, so a ring is fully
    // transparent when it is due for removal. At 225 ms, t is 0.5, the scale 0.045 and the alpha
    // 0.5.
    const float t = c.start > now ? 0.0f : std::min(Seconds(now - c.start).count() / 0.45f, 1.0f);
    out.push_back(ring(c.pos, 0.015f + 0.06f * t, {1.0f, 0.6f, 0.1f, 1.0f - t}));
  }
  if (markers.press) {
    const ClickMarker& p = *markers.press;
    // At 350 ms the fraction is 0.5 and the scale 0.065; from 700 ms on it stays at 0.11.
    const float grown = p.start > now ? 0.0f : std::min(Seconds(now - p.start) / kPressMarkerGrowth, 1.0f);
    const float s = 0.02f + 0.09f * grown;
    out.push_back(ring(p.pos, s, {0.2f, 0.7f, 1.0f, 1.0f}));
  }
  return out;
}

void add_click_marker(const SharedMarkers& markers, glm::vec2 pos, MarkerClock::time_point now,
                      FrameRequest request_frame) {
  bool start = false;
  {
    auto m = markers->lock();
    // New clicks go to the back, so the front is the oldest. The cap keeps a frame's instances
    // within kMarkerSlots.
    if (m->clicks.size() >= kMaxClickMarkers) m->clicks.erase(m->clicks.begin());
    m->clicks.push_back({pos, now});
    start = claim_fade_task(*m);
  }
  // Spawned after the spin lock is released. If a task already runs, this request_frame is dropped
  // and the task keeps its own.
  if (start) start_fade_task(markers, std::move(request_frame));
}

void set_press_marker(const SharedMarkers& markers, glm::vec2 pos, MarkerClock::time_point now,
                      FrameRequest request_frame) {
  bool start = false;
  {
    auto m = markers->lock();
    // Replaces an earlier press, so growth starts again from the small ring.
    m->press = ClickMarker{pos, now};
    start = claim_fade_task(*m);
  }
  if (start) start_fade_task(markers, std::move(request_frame));
}

bool fade_markers(MarkerState& m, MarkerClock::time_point now) {
  std::erase_if(m.clicks, [&](const ClickMarker& c) { return c.start <= now && now - c.start >= kClickMarkerLife; });
  if (m.clicks.empty() && !m.press) {
    // Cleared under the same lock as the emptiness check, so a marker added afterwards sees false
    // and starts a new task.
    m.fade_running = false;
    return false;
  }
  return true;
}

klib::Future<void> click_marker_fade_task(SharedMarkers markers, FrameRequest request_frame) {
  for (;;) {
    co_await klib::sleep(kMarkerFadeTick);
    // The temporary guard ends with the condition, so the lock is not held during the frame
    // request or the next sleep.
    if (!fade_markers(*markers->lock(), MarkerClock::now())) co_return;
    if (request_frame) request_frame();
  }
}

}  // namespace knockrow
