/*
 * Builds one process-wide fontconfig configuration from the system's conf.d rules and a fixed
 * table of font files, and resolves single files of that table to checked paths. The first
 * pinned_font_config call writes a small rules file into a temporary folder, loads it, adds the
 * table's entries marked for the configuration through pinned_font_file, and deletes the folder
 * again. An unknown, missing or refused file goes to klib::fatal, and for the last two the message
 * names the package to install.
 */
#include "kgui/testing/pinned_font_config.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "klib/macros/fatal.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace kgui::testing {
namespace {

struct PinnedFile {
  const char* name;
  const char* folder;
  const char* package;
  // False keeps a file out of the configuration while pinned_font_file still resolves it, as for
  // the Inter entry.
  bool in_config;
};

constexpr PinnedFile kFiles[] = {
    {"DejaVuSans.ttf", "/usr/share/fonts/truetype/dejavu", "fonts-dejavu-core", true},
    {"DejaVuSans-Bold.ttf", "/usr/share/fonts/truetype/dejavu", "fonts-dejavu-core", true},
    {"DejaVuSansMono.ttf", "/usr/share/fonts/truetype/dejavu", "fonts-dejavu-core", true},
    {"DejaVuSerif.ttf", "/usr/share/fonts/truetype/dejavu", "fonts-dejavu-core", true},
    {"NotoSans-Regular.ttf", "/usr/share/fonts/truetype/noto", "fonts-noto-core", true},
    {"NotoSans-Bold.ttf", "/usr/share/fonts/truetype/noto", "fonts-noto-core", true},
    {"NotoSans-Italic.ttf", "/usr/share/fonts/truetype/noto", "fonts-noto-core", true},
    {"NotoSansArabic-Regular.ttf", "/usr/share/fonts/truetype/noto", "fonts-noto-core", true},
    {"NotoSansHebrew-Regular.ttf", "/usr/share/fonts/truetype/noto", "fonts-noto-core", true},
    {"NotoSansThai-Regular.ttf", "/usr/share/fonts/truetype/noto", "fonts-noto-core", true},
    {"NotoSerif-Regular.ttf", "/usr/share/fonts/truetype/noto", "fonts-noto-core", true},
    {"NotoSansCJK-Regular.ttc", "/usr/share/fonts/opentype/noto", "fonts-noto-cjk", true},
    {"NotoSansCJK-Bold.ttc", "/usr/share/fonts/opentype/noto", "fonts-noto-cjk", true},
    {"NotoColorEmoji.ttf", "/usr/share/fonts/truetype/noto", "fonts-noto-color-emoji", true},
    {"Inter-roman.var.ttf", "/usr/share/fonts/truetype/inter-vf", "fonts-inter-variable", false},
};

// Matches the exact file name, without a folder. The result refers to the static table, so it
// stays valid for the whole run.
const PinnedFile& find(std::string_view name) {
  for (const PinnedFile& f : kFiles) {
    if (name == f.name) return f;
  }
  klib::fatal(fmt::format("{} is not a pinned font file", name));
}

std::string checked_path(const PinnedFile& f) {
  std::string path = fmt::format("{}/{}", f.folder, f.name);
  if (access(path.c_str(), R_OK) != 0) {
    klib::fatal(fmt::format("pinned font file {} is missing (install {})", path, f.package));
  }
  return path;
}

}  // namespace

const std::string& pinned_font_file(std::string_view file_name) {
  static std::mutex mu;
  // Allocated once and not freed, so the paths handed out remain usable while other statics are
  // destroyed at exit. A std::map does not move its nodes on later inserts, which keeps a returned
  // reference valid after the lock is released.
  static auto* paths = new std::map<std::string, std::string, std::less<>>;
  std::lock_guard lock(mu);
  auto it = paths->find(file_name);
  // Only the first request for a name searches the table and touches the disk; later ones return
  // the stored path.
  if (it == paths->end()) it = paths->emplace(std::string(file_name), checked_path(find(file_name))).first;
  return it->second;
}

FcConfig* pinned_font_config() {
  // Initialising a function-local static makes concurrent first callers wait for a single build.
  static FcConfig* config = [] {
    namespace fs = std::filesystem;
    std::string folder = (fs::temp_directory_path() / "kgui-pinned-fc-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so folder names the real directory only after this
    // call.
    if (!mkdtemp(folder.data())) klib::fatal("cannot create the pinned font configuration's folder");
    fs::path conf = fs::path(folder) / "fonts.conf";
    {
      // The rules only: without <dir> elements and FcConfigBuildFonts no installed font is scanned.
      std::ofstream out(conf);
      out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
          << "  <include ignore_missing=\"yes\">/etc/fonts/conf.d</include>\n"
          << "  <cachedir>" << (fs::path(folder) / "cache").string() << "</cachedir>\n</fontconfig>\n";
      if (!out) klib::fatal("cannot write the pinned font configuration");
    }
#if defined(__SANITIZE_ADDRESS__)
    // fontconfig 2.14 drops some of what parsing the rules allocates; the configuration lives until the end.
    __lsan::ScopedDisabler lost_by_fontconfig;
#endif
    FcConfig* c = FcConfigCreate();
    if (!FcConfigParseAndLoad(c, reinterpret_cast<const FcChar8*>(conf.c_str()), FcTrue)) {
      klib::fatal("cannot load the pinned font configuration " + conf.string());
    }
    for (const PinnedFile& f : kFiles) {
      if (!f.in_config) continue;
      // Adding files one by one fills the configuration's application font set, which needs no
      // folder scan.
      std::string path = pinned_font_file(f.name);
      if (!FcConfigAppFontAddFile(c, reinterpret_cast<const FcChar8*>(path.c_str()))) {
        klib::fatal(fmt::format("fontconfig refused the pinned font file {} ({})", path, f.package));
      }
    }
    // The rules are parsed by now, so their file is no longer needed. A failed removal only leaves
    // a folder behind and does not fail the test.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return c;
  }();
  return config;
}

}  // namespace kgui::testing
