/*
 * Measures screenshots pixel by pixel and turns window coordinates into xdotool command chains.
 * The area probes clip their box to the picture first, while rgb and near read exactly the pixel
 * they are given. Session adds the stored window position to each pointer coordinate, so
 * refresh_geometry has to run after the window moves. Clicks, drags and wheel turns pass through
 * input, which parks the pointer afterwards; keys and hover do not. settled is wait_for with a
 * stillness test placed before the caller's condition.
 */
#include "games/knockrow/testing/x_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "games/knockrow/testing/render_fixture.h"

namespace knockrow::testing {

using namespace std::chrono_literals;

// Left and top are cut to whole pixels, right and bottom rounded: edges 10.6 and 20.5 become 10
// and 21.
Box box_of(const kgui::Rect& r) { return Box{int(r.left), int(r.top), int(r.right + 0.5f), int(r.bottom + 0.5f)}; }

// Packs the channels as 0xRRGGBB, so (255, 128, 0) gives 0xFF8000. Alpha is left out and does not
// count as a difference in changed or colour_count.
uint32_t rgb(const Image& image, int x, int y) {
  const auto p = image.at(uint32_t(x), uint32_t(y));
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

bool near(const Image& image, int x, int y, kgui::Color c, int tolerance) {
  const auto p = image.at(uint32_t(x), uint32_t(y));
  return std::abs(p[0] - c.r) <= tolerance && std::abs(p[1] - c.g) <= tolerance && std::abs(p[2] - c.b) <= tolerance;
}

namespace x_session_cc {

// A box wholly outside the picture comes back with right below left or bottom below top, and the
// callers' loops then run zero times.
Box clipped(const Image& image, Box area) {
  area.left = std::max(area.left, 0), area.top = std::max(area.top, 0);
  area.right = std::min(area.right, int(image.width)), area.bottom = std::min(area.bottom, int(image.height));
  return area;
}

}  // namespace x_session_cc

using x_session_cc::clipped;

int count_near(const Image& image, Box area, kgui::Color c, int tolerance) {
  area = clipped(image, area);
  int n = 0;
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x) n += near(image, x, y, c, tolerance);
  return n;
}

int changed(const Image& a, const Image& b, Box area) {
  // This count uses the area as given, before clipping, so it can exceed the number of pixels in
  // either picture.
  if (a.width != b.width || a.height != b.height) return area.width() * area.height();
  area = clipped(a, area);
  int n = 0;
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x) n += rgb(a, x, y) != rgb(b, x, y);
  return n;
}

size_t colour_count(const Image& image, Box area) {
  area = clipped(image, area);
  std::set<uint32_t> seen;
  for (int y = area.top; y < area.bottom; ++y)
    for (int x = area.left; x < area.right; ++x) seen.insert(rgb(image, x, y));
  return seen.size();
}

// Flood fill from each unvisited matching pixel in row order, which yields the blobs by their
// topmost row. Neighbours are the four sides only: areas that touch just at a corner stay
// separate.
std::vector<Box> blobs(const Image& image, kgui::Color c, int min_pixels, int tolerance) {
  const int w = int(image.width), h = int(image.height);
  std::vector<uint8_t> seen(size_t(w) * h);
  std::vector<Box> out;
  for (int y0 = 0; y0 < h; ++y0) {
    for (int x0 = 0; x0 < w; ++x0) {
      if (seen[size_t(y0) * w + x0] || !near(image, x0, y0, c, tolerance)) continue;
      Box b{x0, y0, x0 + 1, y0 + 1, 0};
      std::vector<std::pair<int, int>> todo{{x0, y0}};
      // Pixels are marked when queued, not when taken out, so one reached from several neighbours
      // is counted once.
      seen[size_t(y0) * w + x0] = 1;
      while (!todo.empty()) {
        const auto [x, y] = todo.back();
        todo.pop_back();
        ++b.pixels;
        b.left = std::min(b.left, x), b.top = std::min(b.top, y);
        b.right = std::max(b.right, x + 1), b.bottom = std::max(b.bottom, y + 1);
        const std::pair<int, int> next[] = {{x + 1, y}, {x - 1, y}, {x, y + 1}, {x, y - 1}};
        for (const auto& [nx, ny] : next) {
          if (nx < 0 || ny < 0 || nx >= w || ny >= h || seen[size_t(ny) * w + nx]) continue;
          if (!near(image, nx, ny, c, tolerance)) continue;
          seen[size_t(ny) * w + nx] = 1;
          todo.emplace_back(nx, ny);
        }
      }
      // A blob that is too small stays marked as seen, so the scan does not start it again from
      // its other pixels.
      if (b.pixels >= min_pixels) out.push_back(b);
    }
  }
  return out;
}

std::string saved(const std::string& name, const Image& image) {
  const std::string path = ::testing::TempDir() + name;
  return write_png(path, image) ? fmt::format(" (screenshot {})", path) : " (no screenshot)";
}

void progress(const std::string& step) {
  // Set on the first call and kept for the process, so later calls share the same zero.
  static const auto start = std::chrono::steady_clock::now();
  std::fprintf(stderr, "[%6.1f s] %s\n",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), step.c_str());
}

bool Session::refresh_geometry(const std::string& title_pattern) {
  auto w = find_window(display_, title_pattern);
  // On failure the previous id and place stay in use.
  if (!w) return false;
  window_ = *w;
  return true;
}

std::string Session::at(int x, int y) const {
  return fmt::format("mousemove {} {}", window_.rect.x + x, window_.rect.y + y);
}

bool Session::input(const std::string& gesture) {
  // The parking move belongs to the same xdotool run, so it follows the gesture directly. In a
  // window 720 pixels high it goes to (2, 717).
  return xdotool(display_, gesture + " " + at(2, height() - 3)).has_value();
}

bool Session::drag(std::pair<int, int> from, std::pair<int, int> step, int steps, std::chrono::milliseconds pause) {
  std::vector<std::pair<int, int>> points;
  // Points are computed from the start, not including it: from (400, 300) by (7, 7) in 25 steps
  // the last is (575, 475). With zero steps the button is pressed and released in place.
  for (int i = 1; i <= steps; ++i) points.emplace_back(from.first + i * step.first, from.second + i * step.second);
  return drag_through(from, points, pause);
}

bool Session::drag_through(std::pair<int, int> from, const std::vector<std::pair<int, int>>& points,
                           std::chrono::milliseconds pause) {
  // The press follows the move at once: a drag that starts in the same instant as the pointer arrives must not
  // be lost.
  std::string gesture = at(from.first, from.second) + " mousedown 1";
  const std::string sleep = fmt::format(" sleep {:.3f} ", double(pause.count()) / 1000);
  for (const auto& [x, y] : points) gesture += sleep + at(x, y);
  // The pause also comes before the release, so the pointer rests on the last point while the
  // button is still down.
  return input(gesture + sleep + "mouseup 1");
}

bool Session::wheel(int x, int y, int notches, bool shift) {
  std::string gesture = at(x, y) + " sleep 0.1" + (shift ? " keydown shift" : "");
  // X reports wheel turns as buttons, 4 for up and 5 for down. Notches of -20 give twenty clicks
  // of button 5 and at least a second of sleeps, which count towards xdotool's time limit.
  for (int i = 0; i < std::abs(notches); ++i) gesture += fmt::format(" click {} sleep 0.05", notches > 0 ? 4 : 5);
  return input(gesture + (shift ? " keyup shift" : ""));
}

bool Session::keys(const std::string& names) { return xdotool(display_, "key --delay 80 " + names).has_value(); }

bool Session::hold_key(const std::string& name, std::chrono::milliseconds held) {
  return xdotool(display_, fmt::format("keydown {} sleep {:.3f} keyup {}", name, double(held.count()) / 1000, name))
      .has_value();
}

bool Session::type(const std::string& text) { return xdotool(display_, "type --delay 60 '" + text + "'").has_value(); }

std::pair<bool, Image> Session::wait_for(const std::function<bool(const Image&)>& accept,
                                         std::chrono::seconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  Image last = grab();
  while (!accept(last)) {
    // The deadline is tested only after a picture was refused, so at least one is judged even with
    // no patience. A slow grab or accept can run past the deadline.
    if (std::chrono::steady_clock::now() > deadline) return {false, std::move(last)};
    std::this_thread::sleep_for(150ms);
    last = grab();
  }
  return {true, std::move(last)};
}

std::pair<bool, Image> Session::settled(const std::function<bool(const Image&)>& accept,
                                        std::chrono::seconds patience) {
  Image before;
  return wait_for(
      [&](const Image& now) {
        // The first picture has nothing to match, and a failed grab is empty and does not count as
        // still, so two equal, readable pictures in a row are needed.
        const bool still = now.bytes == before.bytes && !now.bytes.empty();
        if (!still) {
          before = now;
          // This wait adds to the 150 ms in wait_for, so a changed picture is compared with one
          // taken at least 400 ms later.
          std::this_thread::sleep_for(250ms);
        }
        // accept sees still pictures only. If it refuses one, polling goes on against the same
        // reference until the screen changes or time runs out.
        return still && (!accept || accept(now));
      },
      patience);
}

}  // namespace knockrow::testing
