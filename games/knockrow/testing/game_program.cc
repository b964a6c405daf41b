#include "games/knockrow/testing/game_program.h"

#include <fontconfig/fontconfig.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "kgui/testing/pinned_font_config.h"

namespace knockrow::testing {

using namespace std::chrono_literals;

std::filesystem::path write_pinned_fonts_conf(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  const fs::path fonts = folder / "fonts";
  fs::create_directories(fonts);
  FcFontSet* set = FcConfigGetFonts(kgui::testing::pinned_font_config(), FcSetApplication);
  for (int i = 0; set && i < set->nfont; ++i) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
    const fs::path target(reinterpret_cast<const char*>(file));
    std::error_code exists;  // a collection lists one pattern per face: one link is enough
    fs::create_symlink(target, fonts / target.filename(), exists);
  }
  const fs::path conf = folder / "fonts.conf";
  std::ofstream out(conf);
  out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
      << "  <include ignore_missing=\"yes\">/etc/fonts/conf.d</include>\n"
      << "  <dir>" << fonts.string() << "</dir>\n"
      << "  <cachedir>" << (folder / "fc-cache").string() << "</cachedir>\n</fontconfig>\n";
  return conf;
}

GameProgram::GameProgram(const std::string& program, const std::string& display, const kdb::testing::TempDir& home)
    : log_(home.file("out.log")) {
  const std::string fonts_conf = write_pinned_fonts_conf(home.file("fontconfig")).string();
  pid_ = fork();
  if (pid_ == 0) {
    setenv("DISPLAY", display.c_str(), 1);
    setenv("XDG_DATA_HOME", home.file("data").c_str(), 1);
    setenv("XDG_CACHE_HOME", home.file("cache").c_str(), 1);
    setenv("FONTCONFIG_FILE", fonts_conf.c_str(), 1);
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
    setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // One system language whatever the test's own environment: what follows the system (the texts, whether the
    // scene search matches pinyin) must not change with the machine the tests run on.
    setenv("LANG", "en_US.UTF-8", 1);
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) unsetenv(name);
    // In a sanitizer build the program's leak check would turn its exit status into 23 over what the GPU
    // driver and the window libraries keep at exit; the tests are about the status the program itself gives.
    const char* asan = std::getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS", ((asan ? std::string(asan) + ":" : std::string()) + "detect_leaks=0").c_str(), 1);
    FILE* out = freopen(log_.c_str(), "a", stdout);
    if (out) dup2(fileno(stdout), STDERR_FILENO);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
}

GameProgram::~GameProgram() {
  if (pid_ <= 0) return;
  if (const std::optional<int> status = exit_status(0s)) {
    std::ofstream(log_, std::ios::app) << "game_program: the program had ended with status " << *status << "\n";
    return;
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

std::optional<int> GameProgram::exit_status(std::chrono::seconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (pid_ > 0) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

void GameProgram::interrupt() const {
  if (pid_ > 0) kill(pid_, SIGINT);
}

bool GameProgram::hold_main_thread(std::chrono::milliseconds held) const {
  // The main thread's id is the process's: seizing it traces that thread alone.
  if (pid_ <= 0 || ptrace(PTRACE_SEIZE, pid_, nullptr, nullptr) != 0) return false;
  const auto stopped_at = std::chrono::steady_clock::now();
  int status = 0;
  if (ptrace(PTRACE_INTERRUPT, pid_, nullptr, nullptr) != 0 || waitpid(pid_, &status, __WALL) != pid_ ||
      !WIFSTOPPED(status)) {
    ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
    return false;
  }
  std::this_thread::sleep_until(stopped_at + held);
  ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
  return true;
}

std::string GameProgram::output() const {
  std::ifstream in(log_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace knockrow::testing
