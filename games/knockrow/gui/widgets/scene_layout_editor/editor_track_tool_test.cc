/*
 * Checks plan_track by itself, without a world or an editor, for its three outcomes: nothing to
 * lay, a plan, and an error.
 */
#include "games/knockrow/gui/widgets/scene_layout_editor/editor_track_tool.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace knockrow::gui {
namespace {

TEST(PlanTrack, LaysNothingFromATapOrACluster) {
  struct Case {
    std::string what;
    std::vector<glm::vec2> points;
  };
  const std::vector<Case> cases{
      {"no point", {}},
      {"a tap", {{0.3f, 0.3f}}},
      {"a cluster within 0.01", {{0, 0}, {0.004f, 0.003f}, {0.009f, 0}, {0.002f, 0.008f}}},
  };
  for (const Case& c : cases) {
    const auto plan = plan_track(c.points, 0.04f, 0.0f);
    // The outer has_value() says there was no error, the inner one that there is a plan; a tap
    // gives the first without the second.
    ASSERT_TRUE(plan.has_value()) << c.what;
    EXPECT_FALSE(plan->has_value()) << c.what;
  }
}

TEST(PlanTrack, TilesStandAcrossTheDrawingAndTheLineFollowsTheSamples) {
  const std::vector<glm::vec2> drawn{{0, 0}, {0.005f, 0}, {0.1f, 0}, {0.2f, 0}};  // the second point is crowded out
  const auto plan = plan_track(drawn, 0.05f, 0.0f);
  ASSERT_TRUE(plan.has_value() && plan->has_value());
  const TrackPlan& p = **plan;
  // Exact comparison works because the kept points are copied from the drawing, not computed.
  EXPECT_EQ(p.path, (std::vector<glm::vec2>{{0, 0}, {0.1f, 0}, {0.2f, 0}}));
  ASSERT_GE(p.tiles.size(), 4u);  // at 0, 0.05, 0.1, 0.15 (and 0.2 when the walk reaches it)
  ASSERT_EQ(p.line.size(), p.tiles.size());
  for (std::size_t i = 0; i < p.tiles.size(); ++i) {
    // 4.712389 is 3 * pi / 2, the direction for a line running along +x; the angle offset below is
    // added to it.
    EXPECT_NEAR(p.tiles[i].direction, 4.712389f, 1e-5f) << i;
    EXPECT_EQ(p.line[i], p.tiles[i].pos_xz);
    EXPECT_NEAR(p.line[i].x, 0.05f * float(i), 1e-5f);
  }
  const auto turned = plan_track(drawn, 0.05f, 0.5f);
  EXPECT_NEAR((**turned).tiles[0].direction, 4.712389f + 0.5f, 1e-5f);
}

TEST(PlanTrack, APathPastOneTracksTileCapIsAnError) {
  // 1000 units at spacing 0.04 ask for about 25000 tiles.
  const std::vector<glm::vec2> drawn{{0, 0}, {1000.0f, 0}};
  const auto plan = plan_track(drawn, 0.04f, 0.0f);
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error(), TrackTilesError::TooManyTiles);
}

}  // namespace
}  // namespace knockrow::gui
