#include "kgui/app/app_shared.h"
#include "kgui/app/event_loop.h"
#include "kgui/app_event/app_event.h"
#include "kgui/app_event/post_app_event.h"
#include "kgui/localization/localization.h"

namespace kgui {

namespace embedded {
extern const unsigned char toolkit_texts[];
extern const size_t toolkit_texts_size;
}  // namespace embedded

std::span<const uint8_t> toolkit_text_table() { return {embedded::toolkit_texts, embedded::toolkit_texts_size}; }

void request_lookup_rebuild(AppShared& app) {
  std::vector<std::string> languages;
  std::vector<std::span<const uint8_t>> tables;
  uint32_t generation;
  {
    auto s = app.state.lock();
    languages = s->languages;
    tables = s->text_tables;
    generation = app.lookup_generation.fetch_add(1, std::memory_order_acq_rel) + 1;
  }
  // A newer request will build; this one would only be thrown away.
  if (app.lookup_generation.load(std::memory_order_acquire) != generation) return;
  auto lookup = std::make_shared<TextLookup>(TextLookup::build(std::move(languages), tables));
  auto s = app.state.lock();
  if (app.lookup_generation.load(std::memory_order_acquire) != generation) {
    s.unlock();
    return;  // the outdated lookup is dropped outside the lock
  }
  s->text_lookup = std::move(lookup);
  if (app_event_sink_installed()) post_app_event(ev::LanguageChanged{});
}

}  // namespace kgui
