#pragma once

// Fonts pinned for tests: three faces of Debian's fonts-dejavu-core 2.37, each checked once against the
// SHA-256 recorded here. A changed or missing file ends the test binary with a message naming the file, so
// that no test measures text against a face it was not written for.
//
//   FT_New_Face(library, kgui::testing::test_font_path().c_str(), 0, &face);
//   FcConfig* fonts = kgui::testing::pinned_fontconfig();   // sees these three files and nothing else

#include <string>

#include <fontconfig/fontconfig.h>

namespace kgui::testing {

// DejaVuSans.ttf.
const std::string& test_font_path();
// DejaVuSansMono.ttf.
const std::string& test_mono_font_path();
// DejaVuSerif.ttf.
const std::string& test_serif_font_path();

// A fontconfig configuration file that lists only the three pinned faces (through a folder of links to them,
// with its own cache folder), written once per process in a temporary folder.
const std::string& pinned_fontconfig_file();
// The configuration loaded from that file; owned by the harness, alive until the process ends.
FcConfig* pinned_fontconfig();

}  // namespace kgui::testing
