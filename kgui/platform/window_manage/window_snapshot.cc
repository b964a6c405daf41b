/*
 * Translates between a live window and a stored status. Reading multiplies point sizes by the
 * window's scale factor to get the frame in pixels, and applying divides by it again. Out-of-range
 * numbers saturate in the two helpers instead of overflowing.
 */
#include "kgui/platform/window_manage/window_snapshot.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kgui {
namespace {

// Rounded half away from zero (std::llround) and clamped to the u32 range.
uint32_t to_u32(double v) {
  // Written as a negation so that NaN gives 0 too. The cap of 1e10 below keeps llround within long
  // long before the final clamp.
  if (!(v > 0)) return 0;
  return static_cast<uint32_t>(
      std::min<long long>(std::llround(std::min(v, 1e10)), std::numeric_limits<uint32_t>::max()));
}

int32_t to_i32(double v) {
  constexpr double lo = std::numeric_limits<int32_t>::min();
  constexpr double hi = std::numeric_limits<int32_t>::max();
  // Both limits are exact as doubles, so clamping first keeps the cast in range.
  return static_cast<int32_t>(std::llround(std::clamp(v, lo, hi)));
}

}  // namespace

WindowRectStatus take_window_rect_snapshot(const kshell::Window& window) {
  SDL_Window* w = window.sdl_window();
  WindowRectStatus s;
  s.maximized = window.is_maximized();

  int x = 0, y = 0;
  SDL_GetWindowPosition(w, &x, &y);
  const kshell::SizeU inner = window.inner_size();
  s.inner = WindRect{x, y, inner.width, inner.height};

  int top = 0, left = 0, bottom = 0, right = 0;
  if (SDL_GetWindowBordersSize(w, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
  const kshell::SizeU points = window.inner_size_points();
  const double scale = window.scale_factor();
  // For example, 300 points with borders of 1 and 1 at scale 2 give a width of 604.
  s.outter = WindRect{x - left, y - top, to_u32((double(points.width) + left + right) * scale),
                      to_u32((double(points.height) + top + bottom) * scale)};
  return s;
}

void apply_window_rect_status(kshell::Window& window, const WindowRectStatus& status) {
  if (status.maximized) {
    window.set_maximized(true);
    // The rectangles of a maximized status are not applied.
    return;
  }
  if (status.outter.width == 0) return;

  const double scale = window.scale_factor();
  auto set_size = [&](uint32_t width, uint32_t height) {
    window.set_inner_size_points({to_u32(width / scale), to_u32(height / scale)});
  };
  SDL_Rect bounds;
  const int display = SDL_GetWindowDisplayIndex(window.sdl_window());
  if (display < 0 || SDL_GetDisplayBounds(display, &bounds) != 0) {
    window.set_outer_position({status.outter.x, status.outter.y});
    set_size(status.inner.width, status.inner.height);
    return;
  }
  // Brings the bounds to the pixel units of the stored sizes before fitting: 1280 at scale 1.5
  // becomes 1920.
  const DisplayRect on{to_i32(bounds.x * scale), to_i32(bounds.y * scale), to_u32(bounds.w * scale),
                       to_u32(bounds.h * scale)};
  const WindRect fit = fit_to_display(status, on);
  set_size(fit.width, fit.height);
  window.set_outer_position({fit.x, fit.y});
}

}  // namespace kgui
