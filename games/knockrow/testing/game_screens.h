#pragma once

// What the game program shows and leaves, as end-to-end tests judge it: the Light theme's colours, the home
// grid's scene tiles found on a screenshot, how closely a tile shows a stored thumbnail, the scenes and
// thumbnails stored in the program's files (read after it exited, with the game's own readers), and the log
// records that no run may write.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "games/knockrow/data/app_data.h"
#include "games/knockrow/testing/x_session.h"
#include "kgui/ui/theme/ui_theme.h"

namespace knockrow::testing {

const kgui::UiTheme& theme();
kgui::Color primary();
kgui::Color error();
// A plain button at rest (Setting, the sort buttons, a dialog's Close): the window's background a tenth of the
// way to the foreground.
kgui::Color plain_button();

// The home grid as the screen shows it. Every scene tile has a play button in the Primary colour and a delete
// button in the Error colour on one line, centred in the tile; the new-scene tile stands first, a tile and the
// gap (228 units) left of the first scene tile.
struct SceneTile {
  Box play, remove;
  int cx() const { return (play.left + remove.right) / 2; }
};
// On a home page that lists no scene, the new-scene tile (`side` pixels square, centred across the page): going
// up the middle column from the bottom, the first pixel off the page's background is its lower edge.
std::optional<Box> lone_new_scene_tile(const Image& page, int side);
// The toolkit's toast box (a save's confirmation, a refused placement).
inline constexpr kgui::Color kToastGreen{46, 125, 50, 255};

// The scene tiles whose buttons stand below `grid_top`, in reading order.
std::vector<SceneTile> scene_tiles(const Image& image, int grid_top);

// Clicks the tile's delete button on the page `shown` and then the confirmation's button (the new button in the
// Error colour); false, with a screenshot, when no confirmation came.
bool delete_with_confirmation(Session& s, const SceneTile& tile, const Image& shown);

// The share of a stored thumbnail's details that the screen shows at the placement near `tile` that fits best
// (game_screens.cc says how); kSameThumbnail and more: the tile shows that picture.
inline constexpr double kSameThumbnail = 0.95;
double thumbnail_match(const Image& screen, const Image& thumb, Box tile);

// The scenes of the preferences database `prefs`; failures are reported to the running test.
SceneRows stored_scenes(const std::filesystem::path& prefs);
// The thumbnail the cache holds for a scene, decoded; empty when there is none.
Image stored_thumbnail(const std::filesystem::path& cache_db, const SceneLayout& scene);

// An ERROR record of the game's own modules (their targets start with "knockrow"), a localisation error or a
// validation message in a program's output.
void expect_clean_log(const std::string& output);

}  // namespace knockrow::testing
