#pragma once

// A fontconfig configuration with Debian's conf.d rules and a fixed set of font files, no font folder:
// DejaVu Sans (regular, bold), Sans Mono and Serif; Noto Sans (regular, bold, italic), Sans Arabic, Hebrew,
// Thai and Noto Serif; the Noto Sans CJK collections (regular, bold); Noto Color Emoji.
//
//   FcConfig* config = kgui::testing::pinned_font_config();   // built once, alive until the process ends
//   std::string cjk = kgui::testing::pinned_font_file("NotoSansCJK-Regular.ttc");
//
// A missing file ends the test binary with its path and the Debian package that ships it.

#include <string>
#include <string_view>

#include <fontconfig/fontconfig.h>

namespace kgui::testing {

FcConfig* pinned_font_config();
// The full path of a pinned file (or of Inter-roman.var.ttf, the variable face kept outside the
// configuration), checked to exist.
const std::string& pinned_font_file(std::string_view file_name);

}  // namespace kgui::testing
