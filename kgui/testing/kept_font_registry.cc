/*
 * Makes a new registry on each call, even for a configuration seen before, and records both.
 */
#include "kgui/testing/kept_font_registry.h"

#include <memory>
#include <mutex>
#include <vector>

namespace kgui::testing {

FontRegistry& kept_font_registry(FcConfig* config) {
  struct Kept {
    std::mutex mu;
    std::vector<FontRegistry*> registries;
    std::vector<FcConfig*> configs;
  };
  // Never deleted, so no destructor runs on the lists at exit.
  static auto* kept = new Kept;
  auto* registry = new FontRegistry(config);
  std::lock_guard lock(kept->mu);
  kept->registries.push_back(registry);
  kept->configs.push_back(config);
  return *registry;
}

}  // namespace kgui::testing
