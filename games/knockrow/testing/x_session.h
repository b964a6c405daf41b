#pragma once

// A program's window as an end-to-end test sees and drives it: screenshots in window pixels, the pixel probes
// that judge them (colours, changed areas, connected blobs of a colour), and real X input at window
// coordinates (clicks, long presses, drags in steps, the wheel, keys), each gesture one xdotool run.
//
//   Session s(x.name(), *find_window(x.name(), "^Knockrow$"));
//   const Image before = s.grab();
//   s.drag({400, 300}, {7, 7}, 25, 40ms);
//   auto [moved, after] = s.settled([&](const Image& p) { return changed(before, p, view) > 500; });
//
// Waiting: wait_for and settled poll the screen until a condition holds or a deadline passes; no fixed sleeps
// stand in for them.

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "games/knockrow/testing/x_screen.h"
#include "kgpu/testing/gpu_fixture.h"
#include "kgui/ui/theme/color.h"
#include "kgui/ui/ui_widget/ui_widget.h"

namespace knockrow::testing {

using kgpu::testing::Image;

// A rectangle of window pixels, right and bottom exclusive.
struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
  int pixels = 0;  // of a blob: how many matched
  int cx() const { return (left + right) / 2; }
  int cy() const { return (top + bottom) / 2; }
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

Box box_of(const kgui::Rect& r);

uint32_t rgb(const Image& image, int x, int y);
// Whether the pixel is within `tolerance` of `c` in every channel.
bool near(const Image& image, int x, int y, kgui::Color c, int tolerance = 4);
// How many pixels of `area` are within `tolerance` of `c`.
int count_near(const Image& image, Box area, kgui::Color c, int tolerance = 4);
// How many pixels of `area` differ between two pictures of the same size (all of them when the sizes differ).
int changed(const Image& a, const Image& b, Box area);
size_t colour_count(const Image& image, Box area);
// The connected areas of pixels near `c` with at least `min_pixels`, top to bottom, then left to right.
std::vector<Box> blobs(const Image& image, kgui::Color c, int min_pixels = 40, int tolerance = 4);

// Writes a picture into the test's temporary folder under `name`; a text for a failure's message.
std::string saved(const std::string& name, const Image& image);

// A line on standard error with the seconds since the first call, to see where a long run spends its time.
void progress(const std::string& step);

class Session {
 public:
  Session(std::string display, XWindow window) : display_(std::move(display)), window_(window) {}

  int width() const { return window_.rect.width; }
  int height() const { return window_.rect.height; }
  Box all() const { return Box{0, 0, width(), height()}; }
  uint32_t id() const { return window_.id; }
  const std::string& display() const { return display_; }
  const ScreenRect& rect() const { return window_.rect; }
  Image grab() const { return grab_screen(display_, window_.rect); }
  // Takes the window's place again, after the program resized or moved it.
  bool refresh_geometry(const std::string& title_pattern);

  // Gestures end with the pointer parked in the bottom-left corner, where it hovers over nothing that reacts.
  // Each press follows the move by a tenth of a second, as a hand's would: a press in the same instant as the
  // move can reach the program before the window has seen the pointer arrive.
  bool click(int x, int y) { return input(at(x, y) + " sleep 0.1 click 1"); }
  bool double_click(int x, int y) { return input(at(x, y) + " sleep 0.1 click --repeat 2 --delay 80 1"); }
  // Holds the button down long enough for a long press.
  bool long_press(int x, int y) { return input(at(x, y) + " sleep 0.1 mousedown 1 sleep 1.2 mouseup 1"); }
  // Presses at `from` straight after the pointer gets there, moves `steps` times by `step` pixels `pause` apart,
  // releases where it stopped.
  bool drag(std::pair<int, int> from, std::pair<int, int> step, int steps, std::chrono::milliseconds pause);
  // Presses at `from`, moves through `points` (absolute, window pixels) `pause` apart, releases at the last.
  bool drag_through(std::pair<int, int> from, const std::vector<std::pair<int, int>>& points,
                    std::chrono::milliseconds pause);
  // Turns the wheel `notches` times over (x, y): up when positive; with Shift held when `shift`.
  bool wheel(int x, int y, int notches, bool shift = false);
  // xdotool key names ("ctrl+z", "Escape"), pressed and released in turn.
  bool keys(const std::string& names);
  // Holds a key down for `held` (the camera flies while a move key is held).
  bool hold_key(const std::string& name, std::chrono::milliseconds held);
  bool type(const std::string& text);
  // Moves the pointer over (x, y) and leaves it there.
  bool hover(int x, int y) { return xdotool(display_, at(x, y)).has_value(); }

  // Waits for a picture that `accept` takes; the last one seen either way.
  std::pair<bool, Image> wait_for(const std::function<bool(const Image&)>& accept,
                                  std::chrono::seconds patience = std::chrono::seconds(60));
  // Waits until the picture stays the same over 250 ms and `accept` takes it.
  std::pair<bool, Image> settled(const std::function<bool(const Image&)>& accept = nullptr,
                                 std::chrono::seconds patience = std::chrono::seconds(60));

 private:
  std::string at(int x, int y) const;
  bool input(const std::string& gesture);

  std::string display_;
  XWindow window_;
};

}  // namespace knockrow::testing
