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
