#pragma once

// The toolkit's start routine: everything that must exist before the first window, then the event loop.
//
//   int main() {
//     kgui::block_sigint();                 // before any thread starts
//     kgui::start_app(std::make_shared<MyApp>(), my_text_table);   // returns after the run
//   }
//
// `start_app` runs on the main thread (it becomes `is_main_thread`): it makes the GPU instance, takes the
// language from the system (SDL's preferred locales, else LANG and LC_*, else "en-US"), builds `AppShared`,
// sets the language fallback list, registers the application's text table and calls `run_event_loop`. The
// first view is built by `App::init`, on the launch thread started by the loop's first resumed notification.
//
// kgui's layers, lowest first, each its own library (kgui_app_event, kgui_core, kgui_widgets, and kgui, the
// application on top, which is what users link). A layer's files include headers of their own layer and of the
// layers below only; an upward include fails the layer's build (kgui/CMakeLists.txt, cmake/k_layers.cmake).
// What a lower layer must make happen above it travels as a posted `AppEvent` or a callback.
//   app_event  app_event/: the main-thread mailbox. `AppEvent` and its payloads, `post_app_event`,
//              `run_on_main_thread`, the deferred entries of a frame, the recognised gestures that events carry.
//              Names windows by id and root identity only; knows the application by a declaration.
//   core       the UI clock and timer (timer/), texts and their lookup tables (localization/), the text engine
//              (text/), GPU helpers (gpu_utils/), and the widget core (ui/): nodes, the widget contract, widget
//              events and their delivery, the context with its theme, geometry and GPU half, styles, and the
//              window's view (ui/ui_view/).
//   widgets    the widgets (ui/ui_widgets/), toasts, settings rows and error reports (app_utils/), the
//              clipboard (clipboard/).
//   app        the application on the shell (app/): `AppShared`, start-up and the event loop, the handler of
//              application events with the view actions, the frame pipeline, window services and input
//              dispatch; the UI preferences and scale setting (ui/ui_components/); the window stores, the
//              window icon and the preferences database (platform/).

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kgpu/instance.h"
#include "kgui/app/app_shared.h"

namespace kgui {

// `gpu` describes the GPU instance (tests turn the validation layer on).
void start_app(std::shared_ptr<App> app, std::span<const uint8_t> text_table, kgpu::InstanceDesc gpu = {});

// The system's preferred language as a tag ("zh-CN"), or "en-US".
std::string system_language();

// The language tag of a POSIX locale name ("zh_CN.UTF-8" gives "zh-CN"); nothing for "C", "POSIX" or "".
std::optional<std::string> language_tag_from_posix_locale(std::string_view locale);

// The first language tag of the process environment: LC_ALL, LC_MESSAGES, then LANG.
std::optional<std::string> language_from_environment();

}  // namespace kgui
