#pragma once

// A program under test seen and driven through an X server (for example a display of the test's own,
// kshell/testing/private_x_display.h): the screen read back as RGBA, synthetic pointer and key input through the
// server's test extension (xdotool), and the close request a window manager sends.
//
//   kshell::testing::PrivateXDisplay x;                  // ":NN", ended with the object
//   auto window = find_window(x.name(), "^Knockrow$");
//   kgpu::testing::Image shot = grab_screen(x.name(), window->rect);
//   xdotool(x.name(), "mousemove 100 200 click 1");
//   request_close(x.name(), window->id);

#include <cstdint>
#include <optional>
#include <string>

#include "kgpu/testing/gpu_fixture.h"

struct xcb_connection_t;

namespace knockrow::testing {

// A rectangle of the screen in pixels.
struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Runs `xdotool args` against the display (at most 60 s); its output, or none when it failed.
std::optional<std::string> xdotool(const std::string& display, const std::string& args);

// A shown top-level window whose name matches `pattern`, waited for by xdotool: its id and its place.
struct XWindow {
  uint32_t id = 0;
  ScreenRect rect;
};
std::optional<XWindow> find_window(const std::string& display, const std::string& pattern);

// The rectangle as the X server shows it, in RGBA; an empty image when it cannot be read. An empty display
// name is $DISPLAY.
kgpu::testing::Image grab_screen(const std::string& display, const ScreenRect& rect);

// Sends the window the WM_DELETE_WINDOW request of a window manager's close button and returns once the
// server has handled it; false when the display cannot be reached.
bool request_close(const std::string& display, uint32_t window);

// The atom of `name` on an open connection (XCB_ATOM_NONE when the server does not answer).
uint32_t intern_atom(xcb_connection_t* c, const char* name);

// The same as request_close over an open connection, the two atoms already known. It waits for the server
// because the server drops the requests it has not read yet of a client that has gone: a close request written
// just before the sender left was lost whenever the server was slow to get to it (on a loaded machine).
bool send_close_request(xcb_connection_t* c, uint32_t window, uint32_t wm_protocols, uint32_t wm_delete_window);

}  // namespace knockrow::testing
