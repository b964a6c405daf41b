/*
 * Settles the interface language, builds the shared record and then hands the thread to the event
 * loop. The language comes from SDL's first preferred locale, then from the process environment,
 * then from a fixed default. The tag enters `AppShared` at construction; the fallback list and the
 * text table follow before the loop runs.
 */
#include "kgui/app/app_main.h"

#include <SDL.h>

#include <cstdlib>

#include "kgpu/instance.h"
#include "kgui/app/event_loop.h"
#include "kgui/app_event/post_app_event.h"
#include "kgui/clipboard/clipboard_holder.h"
#include "klib/macros/logger.h"

namespace kgui {

std::optional<std::string> language_tag_from_posix_locale(std::string_view locale) {
  // language[_territory][.codeset][@modifier]
  locale = locale.substr(0, locale.find_first_of(".@"));
  // The suffix is cut first, so "C.UTF-8" also gives nothing, while "de_DE@euro" is "de_DE" here
  // and ends as "de-DE".
  if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
  std::string tag(locale);
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

std::optional<std::string> language_from_environment() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    // The first non-empty variable decides alone: with LC_ALL=C and LANG=de_DE the result is
    // nothing, and LANG is not consulted.
    if (v && *v) return language_tag_from_posix_locale(v);
  }
  return std::nullopt;
}

std::string system_language() {
  if (SDL_Locale* locales = SDL_GetPreferredLocales()) {
    std::string tag;
    if (locales[0].language) {
      tag = locales[0].language;
      if (locales[0].country) tag += std::string("-") + locales[0].country;
    }
    // `tag` holds its own copy of the strings by now, so SDL's list can go.
    SDL_free(locales);
    if (!tag.empty()) return tag;
  }
  return language_from_environment().value_or("en-US");
}

void start_app(std::shared_ptr<App> app, std::span<const uint8_t> text_table, kgpu::InstanceDesc gpu_desc) {
  install_system_clipboard();
  set_main_thread();

  std::shared_ptr<kgpu::Instance> gpu;
  if (auto instance = kgpu::Instance::create(std::move(gpu_desc))) {
    gpu = std::make_shared<kgpu::Instance>(std::move(*instance));
  } else {
    // Windows cannot get a GPU device then; their set-up reports it.
    KLOG_ERROR("kgui::app::app_main", "Failed to create the GPU instance: {}", instance.error().message);
  }

  auto shared = std::make_shared<AppShared>(system_language(), std::move(gpu), std::move(app));
  set_languages(*shared);
  register_translations(*shared, text_table);
  run_event_loop(std::move(shared));
}

}  // namespace kgui
