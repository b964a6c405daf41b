// Stand-in for the home view, which its own layer replaces: until then the game starts, opens no window and
// ends on Ctrl-C.

#include "games/knockrow/app/knockrow_app.h"

namespace knockrow {

void KnockrowApp::init(const std::shared_ptr<kgui::AppShared>&, bool) {}

}  // namespace knockrow
