#pragma once

// kshell::Window: one native window over SDL2, made with SDL_WINDOW_VULKAN so that kgpu can build its surface.
//
//   auto w = active_loop.create_window({.title = "Knockrow", .inner_size = {1024, 700}});
//   w.value()->set_title("Home");
//
// Windows are made, changed and destroyed on the main thread only (SDL's video calls are not thread-safe):
// other threads reach them through the app layer's main-thread calls. The window is destroyed with its last
// reference, which must therefore be dropped on the main thread too.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kshell/event_loop/window_event.h"

struct SDL_Window;

namespace kshell {

struct PointI {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const PointI&, const PointI&) = default;
};
struct SizeU {
  uint32_t width = 0;
  uint32_t height = 0;
  friend bool operator==(const SizeU&, const SizeU&) = default;
};

struct WindowAttributes {
  std::string title;
  std::optional<PointI> position;  // content area, screen points; none lets the system place it
  SizeU inner_size{800, 600};      // points
  bool resizable = true;
  bool decorations = true;
  bool maximized = false;
  bool visible = true;
};

// An RGBA image, rows packed top to bottom, four bytes per pixel.
struct IconImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::span<const uint8_t> rgba;
};

class Window {
 public:
  // Use ActiveEventLoop::create_window.
  static std::expected<std::unique_ptr<Window>, std::string> create(const WindowAttributes& attrs);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  WindowId id() const { return id_; }
  SDL_Window* sdl_window() const { return window_; }

  void set_title(std::string_view title);
  std::string title() const;
  // Does nothing for an empty image or one whose byte count does not match its size.
  void set_icon(const IconImage& icon);

  // The outer frame's top-left corner, screen points.
  std::expected<PointI, std::string> outer_position() const;
  void set_outer_position(PointI p);
  // The content area in physical pixels.
  SizeU inner_size() const;
  // The content area in points.
  SizeU inner_size_points() const;
  void set_inner_size_points(SizeU size);
  // Physical pixels per point (1 on most X11 displays).
  double scale_factor() const;

  bool is_maximized() const;
  bool is_minimized() const;
  bool is_visible() const;
  bool has_focus() const;
  void set_maximized(bool on);
  void focus();

  // The refresh rate of the window's display in mHz; none when the display does not say.
  std::optional<uint32_t> refresh_rate_mhz() const;

  // Text input (input methods included) on or off. SDL keeps one text-input state for the process; asking
  // for the state it is in changes nothing.
  void set_ime_allowed(bool allowed);
  // Where the input method shows its candidates: physical pixels in the content area.
  void set_ime_cursor_area(int32_t x, int32_t y, uint32_t width, uint32_t height);

 private:
  explicit Window(SDL_Window* w);
  SDL_Window* window_;
  WindowId id_;
};

}  // namespace kshell
