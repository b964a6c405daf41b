#pragma once

// The arms of `handle_app_event` whose work belongs to the widget core, the frame pipeline and the window
// services: one overload per event kind, called on the main thread with the event's payload.
//
// Each layer defines the overloads of its kinds in its own files; there are no stand-ins, so a kind whose
// arm is declared here but defined nowhere fails the link.

#include "kgui/app_event/app_event.h"

namespace kgui {

class UiView;

// Widget core and status pass.
void run_arm(AppShared& app, ev::RunOnWidget&& e);
void run_arm(AppShared& app, ev::StatusPass&& e);     // after `last_status_pass_at` was stamped
void run_arm(AppShared& app, ev::AnimationTick&& e);  // after `tick_outstanding` was cleared

// Window creation and resize.
void run_arm(AppShared& app, ev::WindowGeometry&& e);

// Window services of the view.
void run_arm(AppShared& app, ev::ProcessWindowEvents&& e);
void run_arm(AppShared& app, ev::WindowGesture&& e);
void run_arm(AppShared& app, ev::ImeCursorArea&& e);
void run_arm(AppShared& app, ev::ImeAllowed&& e);
void run_arm(AppShared& app, ev::LanguageChanged&& e);
void run_arm(AppShared& app, ev::RefreshAllContexts&& e);
void run_arm(AppShared& app, ev::WindowActivity&& e);
void run_arm(AppShared& app, ev::SetTheme&& e);
void run_arm(AppShared& app, ev::SetObscuredArea&& e);
void run_arm(AppShared& app, ev::ClearObscuredArea&& e);

// Frame pipeline and view actions.
void run_arm(AppShared& app, ev::RefreshFrameTiming&& e);
void run_arm(AppShared& app, ev::Redraw&& e);
void run_arm(AppShared& app, ev::ScheduleRender&& e);
void run_arm(AppShared& app, ev::RenderRefresh&& e);
void run_arm(AppShared& app, ev::ImmediateFrame&& e);
void run_arm(AppShared& app, ev::PushLayer&& e);
void run_arm(AppShared& app, ev::RemoveLayer&& e);
void run_arm(AppShared& app, ev::PushTopItem&& e);
void run_arm(AppShared& app, ev::RemoveTopItem&& e);
void run_arm(AppShared& app, ev::PressTimeout&& e);
void run_arm(AppShared& app, ev::NodeEvent&& e);
void run_arm(AppShared& app, ev::AfterFrame&& e);
void run_arm(AppShared& app, ev::SetUiScale&& e);
void run_arm(AppShared& app, ev::FocusedKey&& e);
void run_arm(AppShared& app, ev::NodeReleased&& e);
void run_arm(AppShared& app, ev::ClearFocus&& e);

// The view's part of tags 2 and 9, called with the application and window locks held: runs `f` with the
// view's context meta locked (nullptr when the view has no context), and ORs flags into its change byte.
void run_on_view_context(UiView& view, std::move_only_function<void(UiContextMeta*)>& f);
void or_view_context_flags(UiView& view, uint8_t flags);

}  // namespace kgui
