// Stand-ins for the arms of layers that have not landed yet: the behaviour of an event that meets no window.
// See app_event_arms.h.

#include "kgui/app/app_event_arms.h"
#include "kgui/app/frame_timing.h"

namespace kgui {

void run_arm(AppShared&, ev::WindowGeometry&&) {}
void run_arm(AppShared&, ev::ProcessWindowEvents&&) {}
void run_arm(AppShared&, ev::WindowGesture&&) {}
void run_arm(AppShared&, ev::ImeCursorArea&&) {}
void run_arm(AppShared&, ev::ImeAllowed&&) {}
void run_arm(AppShared&, ev::LanguageChanged&&) {}
void run_arm(AppShared&, ev::RefreshAllContexts&&) {}
void run_arm(AppShared&, ev::WindowActivity&&) {}
void run_arm(AppShared&, ev::SetTheme&&) {}
void run_arm(AppShared&, ev::SetObscuredArea&&) {}
void run_arm(AppShared&, ev::ClearObscuredArea&&) {}
void run_arm(AppShared&, ev::RefreshFrameTiming&&) {}
void run_arm(AppShared&, ev::Redraw&&) {}
void run_arm(AppShared&, ev::ScheduleRender&&) {}
void run_arm(AppShared&, ev::RenderRefresh&&) {}
void run_arm(AppShared&, ev::ImmediateFrame&&) {}
void run_arm(AppShared&, ev::PushLayer&& e) {
  if (e.slot && e.slot->completion()) e.slot->completion()->complete(0);
}
void run_arm(AppShared&, ev::RemoveLayer&&) {}
void run_arm(AppShared&, ev::PushTopItem&& e) {
  if (e.slot && e.slot->completion()) e.slot->completion()->complete(0);
}
void run_arm(AppShared&, ev::RemoveTopItem&&) {}
void run_arm(AppShared&, ev::PressTimeout&&) {}
void run_arm(AppShared&, ev::NodeEvent&&) {}
void run_arm(AppShared&, ev::AfterFrame&&) {}
void run_arm(AppShared&, ev::SetUiScale&&) {}
void run_arm(AppShared&, ev::FocusedKey&&) {}
void run_arm(AppShared&, ev::NodeReleased&&) {}
void run_arm(AppShared&, ev::ClearFocus&&) {}


}  // namespace kgui
