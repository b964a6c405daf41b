#pragma once

// Font registries for tests, kept until the process ends: a registry is never destroyed (its detached loader
// thread may still hold it), and keeping it reachable keeps the leak checker quiet about it.
//
//   FontRegistry& registry = kgui::testing::kept_font_registry(kgui::testing::pinned_font_config());

#include <fontconfig/fontconfig.h>

#include "kgui/text/font/native_font/font_registry.h"

namespace kgui::testing {

// A new registry over `config`; `config` is kept with it.
FontRegistry& kept_font_registry(FcConfig* config);

}  // namespace kgui::testing
