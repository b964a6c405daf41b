/*
 * Drives and reads an X display by two routes: pointer, key and window search commands go through
 * an xdotool process, while screen pixels, atoms and close requests use xcb directly. find_window
 * makes two xdotool runs, one for the id and one for the geometry. grab_screen and request_close
 * each open a connection for the single call, and request_close hands its own to
 * send_close_request, which callers with an open connection can use themselves.
 */
#include "games/knockrow/testing/x_screen.h"

#include <xcb/xcb.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace knockrow::testing {
namespace x_screen_cc {

// A connection to the display, closed with the object.
class Connection {
 public:
  // xcb_connect returns an object even when it fails, so ok() asks for the error state and the
  // destructor can disconnect in either case. Check ok() before root(), which reads the server's
  // setup data.
  explicit Connection(const std::string& display)
      : c_(xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr)) {}
  ~Connection() { xcb_disconnect(c_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  bool ok() const { return !xcb_connection_has_error(c_); }
  xcb_connection_t* get() const { return c_; }
  xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root; }
  xcb_atom_t atom(const char* name) const { return intern_atom(c_, name); }

 private:
  xcb_connection_t* c_;
};

}  // namespace x_screen_cc

std::optional<std::string> xdotool(const std::string& display, const std::string& args) {
  // The shell parses this line, so args may chain several xdotool commands but must already be
  // quoted for it. When the time limit ends the run, timeout exits with a non-zero status.
  const std::string line = "DISPLAY=" + display + " timeout 60 xdotool " + args;
  FILE* p = popen(line.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  std::array<char, 256> buf{};
  while (fgets(buf.data(), buf.size(), p)) out += buf.data();
  // Output read so far is dropped when the command fails, so a result means that the whole run
  // succeeded.
  if (pclose(p) != 0) return std::nullopt;
  return out;
}

std::optional<XWindow> find_window(const std::string& display, const std::string& pattern) {
  auto ids = xdotool(display, "search --sync --onlyvisible --name '" + pattern + "'");
  if (!ids || ids->empty()) return std::nullopt;
  XWindow w;
  // The search prints one id per line and strtoul stops at the first line's end, so the first
  // match wins.
  w.id = uint32_t(std::strtoul(ids->c_str(), nullptr, 10));
  auto shell = xdotool(display, "getwindowgeometry --shell " + std::to_string(w.id));
  if (!shell) return std::nullopt;
  std::istringstream lines(*shell);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    // For "WIDTH=1280" eq is 5 and the number is read from index 6. Keys other than the four below
    // are ignored, and one that is absent leaves its field at 0.
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") w.rect.x = value;
    if (key == "Y") w.rect.y = value;
    if (key == "WIDTH") w.rect.width = value;
    if (key == "HEIGHT") w.rect.height = value;
  }
  return w;
}

kgpu::testing::Image grab_screen(const std::string& display, const ScreenRect& rect) {
  kgpu::testing::Image shot;
  x_screen_cc::Connection c(display);
  if (!c.ok() || rect.width <= 0 || rect.height <= 0) return shot;
  xcb_get_image_reply_t* reply =
      xcb_get_image_reply(c.get(),
                          xcb_get_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, c.root(), int16_t(rect.x), int16_t(rect.y),
                                        uint16_t(rect.width), uint16_t(rect.height), ~0u),
                          nullptr);
  // The reply must hold four bytes for each pixel: a 100 x 50 rectangle needs 20000. Any other
  // depth or length leaves the image empty.
  const size_t pixels = size_t(rect.width) * size_t(rect.height);
  // A 24-bit screen's pixels come as B, G, R, pad.
  if (reply && reply->depth == 24 && size_t(xcb_get_image_data_length(reply)) == pixels * 4) {
    const uint8_t* bgrx = xcb_get_image_data(reply);
    shot.width = uint32_t(rect.width);
    shot.height = uint32_t(rect.height);
    shot.bytes.resize(pixels * 4);
    for (size_t i = 0; i < pixels; ++i) {
      shot.bytes[i * 4] = bgrx[i * 4 + 2];
      shot.bytes[i * 4 + 1] = bgrx[i * 4 + 1];
      shot.bytes[i * 4 + 2] = bgrx[i * 4];
      shot.bytes[i * 4 + 3] = 255;
    }
  }
  std::free(reply);
  return shot;
}

uint32_t intern_atom(xcb_connection_t* c, const char* name) {
  // The 0 lets the server create the atom if it does not exist yet. Atoms belong to the server, so
  // one interned on this connection is valid on others too.
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(r);
  return a;
}

bool send_close_request(xcb_connection_t* c, uint32_t window, uint32_t wm_protocols, uint32_t wm_delete_window) {
  // With an empty event mask the server delivers the event to the client that created the window,
  // whatever events that client selected.
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = window;
  ev.type = wm_protocols;
  ev.data.data32[0] = wm_delete_window;
  ev.data.data32[1] = XCB_CURRENT_TIME;
  // Checked, so that the reply to the check tells the request was handled.
  const xcb_void_cookie_t sent =
      xcb_send_event_checked(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
  // Blocks until the server has answered. A lost connection may yield no error object, so the
  // connection state is tested as well.
  xcb_generic_error_t* error = xcb_request_check(c, sent);
  std::free(error);
  return error == nullptr && !xcb_connection_has_error(c);
}

bool request_close(const std::string& display, uint32_t window) {
  x_screen_cc::Connection c(display);
  if (!c.ok()) return false;
  return send_close_request(c.get(), window, c.atom("WM_PROTOCOLS"), c.atom("WM_DELETE_WINDOW"));
}

}  // namespace knockrow::testing
