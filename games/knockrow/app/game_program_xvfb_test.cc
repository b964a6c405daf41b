// The game program end to end: started as the player starts it (fresh data and cache folders, Mesa's software
// Vulkan driver with the validation layer, an X display of its own), driven only through the X server
// (xdotool's synthetic pointer input and a close request), checked on screenshots and, after it exited, in
// the preferences database it left.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "games/knockrow/app/knockrow_app.h"
#include "games/knockrow/data/app_data.h"
#include "games/knockrow/testing/render_fixture.h"
#include "kdb/db.h"
#include "kdb/testing/temp_dir.h"
#include "kdb/testing/test_db.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace knockrow::game_program_xvfb_test {

using namespace std::chrono_literals;

// An Xvfb server of the test's own; it ends with the object.
class OwnXServer {
 public:
  OwnXServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~OwnXServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// The output of a shell command run against the display, or none when it failed.
std::optional<std::string> run_on(const std::string& display, const std::string& command) {
  const std::string line = "DISPLAY=" + display + " timeout 60 " + command;
  FILE* p = popen(line.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  std::array<char, 256> buf{};
  while (fgets(buf.data(), buf.size(), p)) out += buf.data();
  if (pclose(p) != 0) return std::nullopt;
  return out;
}

// The game program with its own folders, writing its output to a file.
class GameProgram {
 public:
  GameProgram(const std::string& display, const kdb::testing::TempDir& home) : log_(home.file("out.log")) {
    pid_ = fork();
    if (pid_ == 0) {
      setenv("DISPLAY", display.c_str(), 1);
      setenv("XDG_DATA_HOME", home.file("data").c_str(), 1);
      setenv("XDG_CACHE_HOME", home.file("cache").c_str(), 1);
      setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
      setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      // In a sanitizer build the program's leak check would turn its exit status into 23 over what the GPU
      // driver and the window libraries keep at exit; this test is about the status the program itself gives.
      const char* asan = std::getenv("ASAN_OPTIONS");
      setenv("ASAN_OPTIONS", ((asan ? std::string(asan) + ":" : std::string()) + "detect_leaks=0").c_str(), 1);
      FILE* out = freopen(log_.c_str(), "a", stdout);
      if (out) dup2(fileno(stdout), STDERR_FILENO);
      execl(KNOCKROW_PROGRAM, KNOCKROW_PROGRAM, static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~GameProgram() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // The exit status once the program ended within `patience`; none while it runs.
  std::optional<int> exit_status(std::chrono::seconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }
  void interrupt() const { kill(pid_, SIGINT); }
  std::string output() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
};

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// The game's window: waits until it is shown and answers its id and place on the screen.
std::optional<std::pair<std::string, Geometry>> find_window(const std::string& display) {
  auto id = run_on(display, "xdotool search --sync --onlyvisible --name '^Knockrow$'");
  if (!id || id->empty()) return std::nullopt;
  std::string window = id->substr(0, id->find('\n'));
  auto shell = run_on(display, "xdotool getwindowgeometry --shell " + window);
  if (!shell) return std::nullopt;
  Geometry g;
  std::istringstream lines(*shell);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") g.x = value;
    if (key == "Y") g.y = value;
    if (key == "WIDTH") g.width = value;
    if (key == "HEIGHT") g.height = value;
  }
  return std::pair{window, g};
}

// The screen as an X client sees it.
class Screen {
 public:
  explicit Screen(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {}
  ~Screen() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }
  // The pixels of a rectangle, row by row, as 0xRRGGBB.
  std::vector<uint32_t> grab(const Geometry& g) {
    std::vector<uint32_t> out;
    XImage* image = XGetImage(dpy_, DefaultRootWindow(dpy_), g.x, g.y, g.width, g.height, AllPlanes, ZPixmap);
    if (!image) return out;
    for (int y = 0; y < g.height; ++y)
      for (int x = 0; x < g.width; ++x) out.push_back(static_cast<uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF));
    XDestroyImage(image);
    return out;
  }
  // Asks the window to close, as a window manager's close button does.
  void request_close(const std::string& window) {
    const Window w = std::strtoul(window.c_str(), nullptr, 10);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy_, w, False, NoEventMask, &ev);
    XFlush(dpy_);
  }

 private:
  Display* dpy_;
};

// Writes a grabbed picture as a PNG file in the test's temporary folder, for a failure's message.
std::string save_picture(const char* name, const std::vector<uint32_t>& pixels, const Geometry& g) {
  kgpu::testing::Image image{uint32_t(g.width), uint32_t(g.height), 4, {}};
  for (uint32_t p : pixels) image.bytes.insert(image.bytes.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), 255});
  const std::string path = ::testing::TempDir() + name;
  return testing::write_png(path, image) ? " screenshot: " + path : " (no screenshot)";
}

// How many distinct colours a picture holds: a drawn page has many, an empty or black window one or two.
size_t colour_count(const std::vector<uint32_t>& pixels) {
  std::vector<uint32_t> sorted = pixels;
  std::sort(sorted.begin(), sorted.end());
  return static_cast<size_t>(std::unique(sorted.begin(), sorted.end()) - sorted.begin());
}

// Waits until `grab` shows a picture that `accept` takes.
template <class Accept>
bool shows(Screen& screen, const Geometry& g, Accept accept, std::chrono::seconds patience = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (accept(screen.grab(g))) return true;
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

// An ERROR record of the game's own modules (their targets start with "knockrow"), or a localisation error.
bool has_game_error(const std::string& output) {
  return output.find("ERROR [knockrow") != std::string::npos ||
         output.find("Localization translate error") != std::string::npos;
}

SceneRows stored_scenes(const std::filesystem::path& prefs) {
  auto db = kdb::testing::run(kdb::DB::load(kdb::testing::quiet_options(), prefs));
  EXPECT_TRUE(db) << (db ? "" : db.error().message());
  if (!db) return {};
  auto data = kdb::testing::run(AppData::open_in(*db));
  EXPECT_TRUE(data);
  if (!data) return {};
  auto rows = kdb::testing::run(data->all_scenes());
  EXPECT_TRUE(rows);
  return rows ? *rows : SceneRows{};
}

TEST(GameProgramXvfb, StartsOnTheHomePageOpensTheEditorAndEndsCleanlyOnCloseAndOnCtrlC) {
  if (!std::filesystem::exists("/usr/share/vulkan/icd.d/lvp_icd.x86_64.json")) GTEST_SKIP() << "no lavapipe";
  OwnXServer x;
  ASSERT_FALSE(x.name().empty()) << "Xvfb did not start";
  kdb::testing::TempDir home;
  Screen screen(x.name());
  ASSERT_TRUE(screen.ok());

  {
    GameProgram game(x.name(), home);
    auto window = find_window(x.name());
    ASSERT_TRUE(window) << game.output();
    const Geometry g = window->second;
    EXPECT_GT(g.width, 300);
    // The home page is drawn (a header, the new-scene tile, texts) and has settled: two grabs alike.
    std::vector<uint32_t> home_page;
    ASSERT_TRUE(shows(screen, g, [&](std::vector<uint32_t> p) {
      const bool settled = p == home_page && colour_count(p) > 8;
      home_page = std::move(p);
      return settled;
    })) << game.output() << save_picture("home.png", home_page, g);

    // The grid is centred under the header and starts with the new-scene tile, its plus button in the middle:
    // going up the middle column from the bottom, the first pixel off the page's background is the tile's lower
    // edge, and the first after it off the tile's colour the button's lower edge.
    auto at = [&](int x, int y) { return home_page[size_t(y) * g.width + x]; };
    const int mid = g.width / 2;
    const uint32_t page_bg = at(mid, g.height - 2);
    int y = g.height - 2;
    while (y > 0 && at(mid, y) == page_bg) --y;
    y -= 6;  // past the edge's blend
    const uint32_t tile_bg = at(mid, std::max(y, 0));
    while (y > 0 && at(mid, y) == tile_bg) --y;
    const int tile_x = y > g.height / 3 ? mid : -1;
    const int tile_y = y - 20;
    ASSERT_GE(tile_x, 0) << "no tile on the home page" << save_picture("home.png", home_page, g);
    ASSERT_TRUE(run_on(x.name(), "xdotool mousemove " + std::to_string(g.x + tile_x) + " " +
                                     std::to_string(g.y + tile_y) + " click 1"));
    std::vector<uint32_t> editor;
    EXPECT_TRUE(shows(screen, g, [&](std::vector<uint32_t> p) {
      editor = std::move(p);
      size_t changed = 0;
      for (size_t i = 0; i < editor.size() && i < home_page.size(); ++i) changed += editor[i] != home_page[i];
      return changed > editor.size() / 2;
    })) << game.output() << save_picture("home.png", home_page, g)
        << save_picture("after_click.png", editor, g) << " clicked at " << tile_x << ", " << tile_y;

    screen.request_close(window->first);
    EXPECT_EQ(game.exit_status(30s), std::optional<int>(0)) << game.output();
    const std::string out = game.output();
    EXPECT_FALSE(has_game_error(out)) << out;
    EXPECT_EQ(out.find("VUID"), std::string::npos) << out;
  }

  // The store the first run made holds no scene (nothing was saved); a second start finds it and ends on
  // Ctrl-C.
  const std::filesystem::path prefs = home.file("data") / app_folder_name() / "prefs.kd";
  ASSERT_TRUE(std::filesystem::exists(prefs));
  EXPECT_TRUE(stored_scenes(prefs).scenes.empty());
  {
    GameProgram game(x.name(), home);
    ASSERT_TRUE(find_window(x.name())) << game.output();
    game.interrupt();
    EXPECT_EQ(game.exit_status(30s), std::optional<int>(0)) << game.output();
    EXPECT_FALSE(has_game_error(game.output())) << game.output();
  }
}

}  // namespace knockrow::game_program_xvfb_test
