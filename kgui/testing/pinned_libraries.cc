#include "kgui/testing/pinned_libraries.h"

#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>

namespace kgui::testing {

void pin_loaded_libraries() {
  std::vector<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        if (info->dlpi_name != nullptr && info->dlpi_name[0] != 0) {
          static_cast<std::vector<std::string>*>(out)->emplace_back(info->dlpi_name);
        }
        return 0;
      },
      &names);
  // Pinned after the walk, not from its callback: the walk holds the dynamic loader's lock, and a dlopen under
  // ThreadSanitizer takes the sanitizer's module lock, which a dlopen on another thread (the GPU driver's shader
  // compiler) holds while it walks the libraries itself. The two threads hung, each waiting for the other's lock.
  for (const std::string& name : names) (void)dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace kgui::testing
