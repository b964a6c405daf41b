// Stand-ins for the home view and the game's text table, which their own layers replace: until then the game
// starts, opens no window and ends on Ctrl-C.

#include "games/knockrow/app/knockrow_app.h"

namespace knockrow {

void KnockrowApp::init(const std::shared_ptr<kgui::AppShared>&, bool) {}

std::span<const uint8_t> game_text_table() { return {}; }

}  // namespace knockrow
