#include "kgui/app/app_shared.h"

namespace kgui {

// The forwarding point of the lookup rebuild: the translation layer replaces this file's body with the
// rebuild itself. Until then a request is only counted.
void request_lookup_rebuild(AppShared& app) { app.lookup_generation.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace kgui
