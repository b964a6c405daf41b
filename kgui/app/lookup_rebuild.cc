#include "kgui/app/app_shared.h"
#include "kgui/app/event_loop.h"

namespace kgui {

// Stand-ins for the translation layer, which replaces this file: until it lands a rebuild request is only
// counted and the toolkit has no text table of its own.
void request_lookup_rebuild(AppShared& app) { app.lookup_generation.fetch_add(1, std::memory_order_acq_rel); }

std::span<const uint8_t> toolkit_text_table() { return {}; }

}  // namespace kgui
