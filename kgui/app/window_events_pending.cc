// Stand-in for the window services' handling of shell window events (see event_loop.h): until they land, a
// window event changes nothing.

#include "kgui/app/event_loop.h"

namespace kgui {

void handle_window_event(const std::shared_ptr<AppShared>&, kshell::ActiveEventLoop&, WindowId,
                         kshell::WindowEvent) {}

}  // namespace kgui
