#pragma once

// The game program as a player starts it, for end-to-end tests: a child process with data and cache folders
// of its own, Mesa's software Vulkan driver with the validation layer, the dummy audio driver, and the fonts
// pinned for tests (so that what it lays out matches what a test lays out with kgui's pinned configuration).
//
//   GameProgram game(x.name(), home);             // home: a temporary folder
//   ... drive it through the X server ...
//   EXPECT_EQ(game.exit_status(30s), 0) << game.output();

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "kdb/testing/temp_dir.h"

namespace knockrow::testing {

class GameProgram {
 public:
  // Starts `program` on `display` with XDG_DATA_HOME = home/data and XDG_CACHE_HOME = home/cache; its
  // standard output and error go to home/out.log. Its system language is en-US.
  GameProgram(const std::string& program, const std::string& display, const kdb::testing::TempDir& home);
  // A program still running is killed; one that had already ended leaves its exit status as the log's last
  // line, so that a failed test's log tells a crash from a program that ran on.
  ~GameProgram();
  GameProgram(const GameProgram&) = delete;
  GameProgram& operator=(const GameProgram&) = delete;

  // The exit status once the program ended within `patience` (128 + the signal when a signal ended it);
  // none while it runs.
  std::optional<int> exit_status(std::chrono::seconds patience);
  // Ctrl-C.
  void interrupt() const;
  // Stops the program's main thread alone for `held` (a tracer's stop; its other threads, the UI timer's among
  // them, run on): the program reads the input made meanwhile late, as behind a long frame. False when the
  // thread could not be stopped.
  bool hold_main_thread(std::chrono::milliseconds held) const;
  // What it wrote so far.
  std::string output() const;

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
};

// Writes into `folder` a fontconfig file offering exactly the fonts of kgui's pinned configuration (links to
// the same files) and answers its path, for a child process's FONTCONFIG_FILE.
std::filesystem::path write_pinned_fonts_conf(const std::filesystem::path& folder);

}  // namespace knockrow::testing
