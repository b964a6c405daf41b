// The window manager's close request as the end-to-end tests send it, through a real X server that gets to
// the request late, as a busy machine's server does.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "games/knockrow/testing/x_screen.h"
#include "kshell/testing/private_x_display.h"

namespace knockrow::testing::x_screen_xvfb_test {

using namespace std::chrono_literals;

// The next client message of the connection's queue within `patience`, as (type, first word).
std::optional<std::pair<xcb_atom_t, uint32_t>> next_client_message(xcb_connection_t* c,
                                                                   std::chrono::milliseconds patience) {
  const auto until = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < until) {
    xcb_generic_event_t* e = xcb_poll_for_event(c);
    if (e == nullptr) {
      std::this_thread::sleep_for(10ms);
      continue;
    }
    std::optional<std::pair<xcb_atom_t, uint32_t>> found;
    if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
      const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(e);
      found = std::pair{m->type, m->data.data32[0]};
    }
    std::free(e);
    if (found) return found;
  }
  return std::nullopt;
}

// The X server drops the requests it has not read yet of a client that has gone. A sender that wrote its
// close request and left at once lost it whenever the server was slow to get to it (here another client holds
// the server; on a loaded machine the server is merely late): the program never saw the close.
TEST(RequestCloseXvfb, ReachesTheWindowWhenTheServerGetsToItLate) {
  kshell::testing::PrivateXDisplay x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  xcb_connection_t* owner = xcb_connect(x.name().c_str(), nullptr);
  xcb_connection_t* holder = xcb_connect(x.name().c_str(), nullptr);
  xcb_connection_t* sender = xcb_connect(x.name().c_str(), nullptr);
  for (xcb_connection_t* c : {owner, holder, sender}) ASSERT_FALSE(xcb_connection_has_error(c));
  const xcb_window_t window = xcb_generate_id(owner);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(owner)).data;
  xcb_create_window(owner, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, 0, nullptr);
  const xcb_atom_t protocols = intern_atom(owner, "WM_PROTOCOLS");
  const xcb_atom_t delete_window = intern_atom(owner, "WM_DELETE_WINDOW");

  // The server serves the holder alone until it lets go; the sender leaves as soon as the call returns.
  xcb_grab_server(holder);
  std::free(xcb_get_input_focus_reply(holder, xcb_get_input_focus(holder), nullptr));
  std::future<bool> sent = std::async(std::launch::async, [&] {
    const bool ok = send_close_request(sender, window, protocols, delete_window);
    xcb_disconnect(sender);
    return ok;
  });
  std::this_thread::sleep_for(300ms);
  xcb_ungrab_server(holder);
  xcb_flush(holder);
  EXPECT_TRUE(sent.get());

  const auto message = next_client_message(owner, 3s);
  ASSERT_TRUE(message.has_value()) << "the close request never reached the window's client";
  EXPECT_EQ(message->first, protocols);
  EXPECT_EQ(message->second, delete_window);
  xcb_disconnect(holder);
  xcb_disconnect(owner);
}

}  // namespace knockrow::testing::x_screen_xvfb_test
