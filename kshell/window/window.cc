/*
 * Wraps one SDL window: create turns the attributes into SDL flags and hands over an owning
 * object, whose destructor destroys the native window. Window state is not mirrored here; apart
 * from the cached id, getters ask SDL anew, so they follow changes made by the user or the window
 * manager. Much of the work is conversion: between frame and content positions, pixels and points,
 * and unsigned sizes and SDL's ints. Text input is the exception to per-window state, as SDL holds
 * it for the process.
 */
#include "kshell/window/window.h"

#include <SDL.h>

#include <algorithm>
#include <memory>

namespace kshell {

std::expected<std::unique_ptr<Window>, std::string> Window::create(const WindowAttributes& a) {
  uint32_t flags = SDL_WINDOW_VULKAN | SDL_WINDOW_ALLOW_HIGHDPI;
  if (a.resizable) flags |= SDL_WINDOW_RESIZABLE;
  if (!a.decorations) flags |= SDL_WINDOW_BORDERLESS;
  if (a.maximized) flags |= SDL_WINDOW_MAXIMIZED;
  flags |= a.visible ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
  int x = a.position ? a.position->x : int(SDL_WINDOWPOS_UNDEFINED);
  int y = a.position ? a.position->y : int(SDL_WINDOWPOS_UNDEFINED);
  // Clamping comes before the cast: 0 becomes 1, and 3000000000, which would turn negative as an
  // int, becomes 16384.
  auto clamp = [](uint32_t v) { return int(std::clamp<uint32_t>(v, 1, 16384)); };
  SDL_Window* w = SDL_CreateWindow(a.title.c_str(), x, y, clamp(a.inner_size.width), clamp(a.inner_size.height), flags);
  if (!w) return std::unexpected(std::string(SDL_GetError()));
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<Window>(new Window(w));
}

Window::Window(SDL_Window* w) : window_(w), id_(SDL_GetWindowID(w)) {}

Window::~Window() { SDL_DestroyWindow(window_); }

// A string_view need not end in a NUL, which SDL's C string needs, hence the temporary string.
void Window::set_title(std::string_view title) { SDL_SetWindowTitle(window_, std::string(title).c_str()); }

std::string Window::title() const { return SDL_GetWindowTitle(window_); }

void Window::set_icon(const IconImage& icon) {
  // The side limit also keeps the row pitch below within an int: 16384 * 4 = 65536.
  if (icon.width == 0 || icon.height == 0 || icon.width > 16384 || icon.height > 16384) return;
  // SDL reads height * pitch bytes through a bare pointer, so a shorter span would be read past
  // its end.
  if (icon.rgba.size() != size_t(icon.width) * icon.height * 4) return;
  // The surface borrows the pixels, so `icon.rgba` must stay alive until it is freed. RGBA32 means
  // the byte order R, G, B, A on either endianness.
  SDL_Surface* s =
      SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(icon.rgba.data()), int(icon.width), int(icon.height), 32,
                                         int(icon.width * 4), SDL_PIXELFORMAT_RGBA32);
  if (!s) return;
  SDL_SetWindowIcon(window_, s);  // SDL copies the pixels
  SDL_FreeSurface(s);
}

std::expected<PointI, std::string> Window::outer_position() const {
  int x = 0, y = 0, top = 0, left = 0;
  SDL_GetWindowPosition(window_, &x, &y);
  // Borders are unknown before the window manager framed the window; the content position stands in then.
  if (SDL_GetWindowBordersSize(window_, &top, &left, nullptr, nullptr) != 0) top = left = 0;
  // SDL reports the content area's corner. Content at (100, 130) with a left border of 4 and a top
  // border of 30 gives a frame at (96, 100).
  return PointI{x - left, y - top};
}

// The inverse of outer_position: the borders are added back. While they are unknown, `p` places
// the content area itself.
void Window::set_outer_position(PointI p) {
  int top = 0, left = 0;
  if (SDL_GetWindowBordersSize(window_, &top, &left, nullptr, nullptr) != 0) top = left = 0;
  SDL_SetWindowPosition(window_, p.x + left, p.y + top);
}

SizeU Window::inner_size() const {
  int w = 0, h = 0;
  SDL_GetWindowSizeInPixels(window_, &w, &h);
  // A negative value would wrap to a huge unsigned size, so it is raised to 0 first.
  return {uint32_t(std::max(w, 0)), uint32_t(std::max(h, 0))};
}

SizeU Window::inner_size_points() const {
  int w = 0, h = 0;
  SDL_GetWindowSize(window_, &w, &h);
  return {uint32_t(std::max(w, 0)), uint32_t(std::max(h, 0))};
}

void Window::set_inner_size_points(SizeU size) {
  SDL_SetWindowSize(window_, int(std::clamp<uint32_t>(size.width, 1, 16384)),
                    int(std::clamp<uint32_t>(size.height, 1, 16384)));
}

double Window::scale_factor() const {
  SizeU px = inner_size();
  SizeU pt = inner_size_points();
  if (pt.width == 0) return 1.0;
  // Taken from the widths alone: 2048 pixels over 1024 points gives 2.0.
  return double(px.width) / double(pt.width);
}

bool Window::is_maximized() const { return SDL_GetWindowFlags(window_) & SDL_WINDOW_MAXIMIZED; }
bool Window::is_minimized() const { return SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED; }
bool Window::is_visible() const {
  uint32_t f = SDL_GetWindowFlags(window_);
  return (f & SDL_WINDOW_SHOWN) && !(f & SDL_WINDOW_HIDDEN);
}
bool Window::has_focus() const { return SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS; }

void Window::set_maximized(bool on) {
  if (on) {
    SDL_MaximizeWindow(window_);
  } else {
    // SDL's restore also brings back a minimised window, so turning maximised off can do that too.
    SDL_RestoreWindow(window_);
  }
}

void Window::focus() { SDL_RaiseWindow(window_); }

std::optional<uint32_t> Window::refresh_rate_mhz() const {
  SDL_DisplayMode mode{};
  int display = SDL_GetWindowDisplayIndex(window_);
  if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0 || mode.refresh_rate <= 0) return std::nullopt;
  // SDL 2 gives whole hertz, so 60 becomes 60000 and fractions of a hertz are not available.
  return uint32_t(mode.refresh_rate) * 1000;
}

void Window::set_ime_allowed(bool allowed) {
  // Starting or stopping resets the input context, which would drop a dead key or a composition under way.
  if (allowed == (SDL_IsTextInputActive() == SDL_TRUE)) return;
  if (allowed) {
    SDL_StartTextInput();
  } else {
    SDL_StopTextInput();
  }
}

void Window::set_ime_cursor_area(int32_t x, int32_t y, uint32_t width, uint32_t height) {
  // SDL wants points.
  double scale = scale_factor();
  // The casts drop fractions: x = 100 at scale 1.5 becomes 66. The 1e9 cap keeps a large width or
  // height within int range before its cast.
  SDL_Rect r{int(x / scale), int(y / scale), int(std::min<double>(width / scale, 1e9)),
             int(std::min<double>(height / scale, 1e9))};
  SDL_SetTextInputRect(&r);
}

}  // namespace kshell
