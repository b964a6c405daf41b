#pragma once

// Context closures that provide a changed copy of the current theme for a subtree (wrap them in a UiBoxed).
// Each copies the whole theme record and changes only what its name says.

#include "kgui/ui/theme/theme_color.h"

namespace kgui {

class UiContextMeta;

// The primary colour's variant: (21, 101, 192) in a Light theme, (61, 135, 217) in a Dark one.
struct PrimaryVariantTheme {
  void operator()(UiContextMeta& meta) const;
};

// Toast text: `color` resolved against the current theme, 12.0 and bold.
struct ToastTextTheme {
  ThemeColor color;
  void operator()(UiContextMeta& meta) const;
};

// Title text: size 22.0.
struct TitleTheme {
  void operator()(UiContextMeta& meta) const;
};

}  // namespace kgui
