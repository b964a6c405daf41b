// Stand-ins for the arms of layers that have not landed yet: the behaviour of an event that meets no window.
// See app_event_arms.h.

#include "kgui/app/app_event_arms.h"

namespace kgui {

void run_arm(AppShared&, ev::ImeCursorArea&&) {}
void run_arm(AppShared&, ev::ImeAllowed&&) {}
void run_arm(AppShared&, ev::LanguageChanged&&) {}
void run_arm(AppShared&, ev::RefreshAllContexts&&) {}
void run_arm(AppShared&, ev::SetTheme&&) {}
void run_arm(AppShared&, ev::SetObscuredArea&&) {}
void run_arm(AppShared&, ev::ClearObscuredArea&&) {}

}  // namespace kgui
