/*
 * Runs the game program on the test's own X display and reads its screenshots. A test may first
 * put scenes into the preferences database, then starts the program, drives it through the session
 * in Run and closes it. The database and cache paths lie under the same home folder that the
 * program is given. The free functions classify pixels by colour and sum them over a box.
 */
#include "games/knockrow/testing/journey.h"

#include <chrono>
#include <fstream>
#include <iostream>

#include "games/knockrow/app/knockrow_app.h"
#include "games/knockrow/data/app_data.h"
#include "games/knockrow/testing/scene_rows.h"
#include "kdb/db.h"
#include "kdb/testing/test_db.h"
#include "kgui/ui/ui_context/gpu/ui_pipelines.h"
#include "klib/testing/skip_unavailable.h"

namespace knockrow::testing {

using namespace std::chrono_literals;

void JourneyTest::SetUp() {
  if (!std::filesystem::exists("/usr/share/vulkan/icd.d/lvp_icd.x86_64.json")) {
    return klib::testing::skip_unavailable("no lavapipe");
  }
  // A fatal failure here keeps gtest from running the test's body.
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
}

void JourneyTest::TearDown() {
  if (!HasFailure()) return;
  std::ifstream log(home.file("out.log"));
  if (log) std::cerr << "--- the program's log ---\n" << log.rdbuf() << "--- end of the log ---\n";
}

std::optional<JourneyTest::Run> JourneyTest::start() {
  auto game = std::make_unique<GameProgram>(program_, x.name(), home);
  auto window = find_window(x.name(), "^Knockrow$");
  // EXPECT, not ASSERT: a gtest ASSERT returns void, and this function returns a value.
  EXPECT_TRUE(window) << "no window\n" << game->output();
  if (!window) return std::nullopt;
  return Run{std::move(game), Session(x.name(), *window)};
}

std::optional<int> JourneyTest::finish(Run& run) {
  if (!request_close(x.name(), run.s.id())) return std::nullopt;
  return run.game->exit_status(90s);
}

void JourneyTest::store_scenes(const std::vector<SceneLayout>& scenes) {
  std::filesystem::create_directories(prefs().parent_path());
  auto db = kdb::testing::run(kdb::DB::create(kdb::testing::quiet_options(), prefs()));
  ASSERT_TRUE(db) << db.error().message();
  auto data = kdb::testing::run(AppData::open_in(*db));
  ASSERT_TRUE(data) << data.error().text();
  EXPECT_EQ(push_scenes(*data, scenes).size(), scenes.size());
}

std::filesystem::path JourneyTest::prefs() const { return home.file("data") / app_folder_name() / "prefs.kd"; }
std::filesystem::path JourneyTest::cache_db() const { return home.file("cache") / app_folder_name() / "cache.db"; }

float JourneyTest::scale() const { return kgui::ui_scale_for(1.0f); }

bool item_pixel(const Image& image, int x, int y) {
  const auto p = image.at(uint32_t(x), uint32_t(y));
  // (120, 110, 90) counts, as 120 > 115; (120, 110, 95) does not, as 120 is not above 120.
  return p[0] >= p[1] && p[0] > p[2] + 25;
}

Items items_in(const Image& image, Box area) {
  Items out;
  // The box is clipped to the image, because item_pixel does not check its coordinates.
  for (int y = std::max(area.top, 0); y < std::min(area.bottom, int(image.height)); ++y)
    for (int x = std::max(area.left, 0); x < std::min(area.right, int(image.width)); ++x)
      if (item_pixel(image, x, y)) ++out.pixels, out.cx += x, out.cy += y;
  // cx and cy hold sums until here. With no item pixel they stay 0, so check pixels before using
  // the centre.
  if (out.pixels > 0) out.cx /= out.pixels, out.cy /= out.pixels;
  return out;
}

bool selected_pixel(const Image& image, int x, int y) {
  const auto p = image.at(uint32_t(x), uint32_t(y));
  // (230, 140, 40) passes; (230, 200, 40) fails, as 230 is not above 250.
  return p[0] > 150 && p[0] > p[1] + 50 && p[1] > p[2] + 50;
}

int selected_in(const Image& image, Box area) {
  int n = 0;
  for (int y = std::max(area.top, 0); y < std::min(area.bottom, int(image.height)); ++y)
    for (int x = std::max(area.left, 0); x < std::min(area.right, int(image.width)); ++x)
      n += selected_pixel(image, x, y);
  return n;
}

}  // namespace knockrow::testing
