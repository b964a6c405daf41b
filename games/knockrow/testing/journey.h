#pragma once

// The fixture of the journey tests: the real `knockrow` program started on an X display of the test's own with
// fresh data and cache folders, driven only through the X server and judged by what the screen shows, its log
// and the files it leaves.
//
//   class JourneyEditor : public JourneyTest {
//    protected:
//     JourneyEditor() : JourneyTest(KNOCKROW_PROGRAM) {}   // the program's path, known to the test's target
//   };
//   TEST_F(JourneyEditor, ...) {
//     std::optional<Run> run = start();       // the program and its window, waited for
//     run->s.click(...);
//     EXPECT_EQ(finish(*run), 0);             // the window's close request; the exit status
//     SceneRows rows = stored_scenes(prefs());
//   }

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "games/knockrow/testing/game_program.h"
#include "games/knockrow/testing/game_screens.h"
#include "games/knockrow/testing/x_session.h"
#include "kdb/testing/temp_dir.h"
#include "kshell/testing/private_x_display.h"

namespace knockrow::testing {

class JourneyTest : public ::testing::Test {
 protected:
  struct Run {
    std::unique_ptr<GameProgram> game;
    Session s;
  };

  explicit JourneyTest(std::string program) : program_(std::move(program)) {}
  void SetUp() override;
  // A failed test prints the program's log (its output, and its exit status when it had ended).
  void TearDown() override;

  // Starts the program and waits for its window; none (a failure reported) when no window came.
  std::optional<Run> start();
  // Asks the window to close as a window manager's close button does; the exit status once it ended.
  std::optional<int> finish(Run& run);

  // Stores scenes in a new preferences database, as earlier runs would have left them (before start()).
  void store_scenes(const std::vector<SceneLayout>& scenes);

  std::filesystem::path prefs() const;
  std::filesystem::path cache_db() const;

  // Window pixels per layout unit: the UI scale of a window on a display of scale 1, as Xvfb's.
  float scale() const;

  kdb::testing::TempDir home;
  kshell::testing::PrivateXDisplay x;

 private:
  std::string program_;
};

// The 3-D view's items (tiles, balls, their highlights) against the ground and the grid: warm pixels, red at
// least green and well above blue. The ground is green-grey and the grid's lines blue.
bool item_pixel(const Image& image, int x, int y);
// How many item pixels `area` holds, and their centre.
struct Items {
  int pixels = 0;
  double cx = 0, cy = 0;
};
Items items_in(const Image& image, Box area);

// The selection highlight: strong orange.
bool selected_pixel(const Image& image, int x, int y);
int selected_in(const Image& image, Box area);

}  // namespace knockrow::testing
