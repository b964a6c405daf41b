/*
 * Resolves three DejaVu faces to paths after comparing each file's SHA-256 with a recorded digest,
 * and offers a fontconfig configuration holding just those faces. Each path is checked on first
 * use and kept in a function-local static. pinned_fontconfig loads the file that
 * pinned_fontconfig_file writes, which in turn asks for the three paths, so its first call runs
 * whichever checks are still due.
 */
#include "kgui/testing/test_fonts.h"

#include <nettle/sha2.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "klib/macros/fatal.h"

namespace kgui::testing {
namespace {

constexpr const char* kFontDir = "/usr/share/fonts/truetype/dejavu/";

struct PinnedFont {
  const char* file;
  const char* sha256;
};

constexpr PinnedFont kSans{"DejaVuSans.ttf", "abdc775b21b1bc470d50c97e790d276f2054b7504e56e5bd3e64f48d68582322"};
constexpr PinnedFont kMono{"DejaVuSansMono.ttf", "0f5db4f1749979d961019838b160bec74abdf7f9eca69553fe1aa856bbff49a4"};
constexpr PinnedFont kSerif{"DejaVuSerif.ttf", "13e61509f5c81d7c3132810f4f903e3523df89c802bf6e0674621e8f659cdfe1"};

std::string sha256_hex(const std::vector<char>& bytes) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
  std::array<uint8_t, SHA256_DIGEST_SIZE> digest;
  sha256_digest(&ctx, digest.size(), digest.data());
  std::string hex;
  // Two lowercase digits per byte, so the value 10 becomes "0a". The recorded digests need the
  // same form because they are compared as text.
  for (uint8_t b : digest) hex += fmt::format("{:02x}", b);
  return hex;
}

std::string checked(const PinnedFont& font) {
  std::string path = std::string(kFontDir) + font.file;
  std::ifstream in(path, std::ios::binary);
  if (!in) klib::fatal(fmt::format("pinned test font {} is missing (install fonts-dejavu-core 2.37)", path));
  // Reads the whole file for hashing. The extra parentheses around the first iterator keep this
  // from being parsed as a function declaration.
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string actual = sha256_hex(bytes);
  if (actual != font.sha256) {
    klib::fatal(fmt::format("pinned test font {} has SHA-256 {}, expected {} (fonts-dejavu-core 2.37)", path, actual,
                            font.sha256));
  }
  return path;
}

}  // namespace

const std::string& test_font_path() {
  // The check runs once per process, so a file replaced later in the run is not noticed.
  static const std::string path = checked(kSans);
  return path;
}

const std::string& test_mono_font_path() {
  static const std::string path = checked(kMono);
  return path;
}

const std::string& test_serif_font_path() {
  static const std::string path = checked(kSerif);
  return path;
}

namespace {

// The temporary folder of the pinned configuration, removed at exit.
struct FontFolder {
  std::filesystem::path root;
  FontFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kgui-fonts-XXXXXX").string();
    if (!mkdtemp(pattern.data())) klib::fatal("cannot create the pinned fonts' folder");
    // Copied only now, since mkdtemp has just replaced the X's in pattern with the real name.
    root = pattern;
  }
  ~FontFolder() {
    // With an error_code, remove_all reports a failed removal without throwing, as an exception
    // leaving a destructor would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

}  // namespace

const std::string& pinned_fontconfig_file() {
  // Initialised before file, whose initialiser puts the links and the configuration into this
  // folder.
  static const FontFolder folder;
  static const std::string file = [] {
    namespace fs = std::filesystem;
    const fs::path& root = folder.root;
    fs::create_directory(root / "fonts");
    for (const std::string* font : {&test_font_path(), &test_mono_font_path(), &test_serif_font_path()}) {
      // Links to single files keep out the other faces of the same system folder, such as
      // DejaVuSans-Bold.ttf, which listing that folder would bring in.
      fs::create_symlink(*font, root / "fonts" / fs::path(*font).filename());
    }
    fs::path conf = root / "fonts.conf";
    std::ofstream out(conf);
    out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
        << "  <dir>" << (root / "fonts").string() << "</dir>\n"
        << "  <cachedir>" << (root / "cache").string() << "</cachedir>\n</fontconfig>\n";
    if (!out) klib::fatal("cannot write the pinned fontconfig file");
    return conf.string();
  }();
  return file;
}

FcConfig* pinned_fontconfig() {
  static FcConfig* config = [] {
    FcConfig* c = FcConfigCreate();
    // Parsing only records the font folder; FcConfigBuildFonts then scans it, and without that
    // step the configuration would list no faces.
    if (!FcConfigParseAndLoad(c, reinterpret_cast<const FcChar8*>(pinned_fontconfig_file().c_str()), FcTrue) ||
        !FcConfigBuildFonts(c)) {
      klib::fatal("cannot load the pinned fontconfig file " + pinned_fontconfig_file());
    }
    return c;
  }();
  return config;
}

}  // namespace kgui::testing
