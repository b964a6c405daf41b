#include "games/knockrow/game_system/gpu_renderer.h"

#include <gtest/gtest.h>

#include "games/knockrow/game_system/game.h"
#include "games/knockrow/testing/render_fixture.h"
#include "klib/task/task.h"
#include "klib/testing/block_on_within.h"

namespace knockrow {
namespace {

using kgpu::testing::must;

// A game drawn by the GPU renderer: what the game queues reaches the renderer's instance tables.
class GpuRendererTest : public kgpu::testing::GpuTest {
 protected:
  GpuRendererTest() {
    scene.tiles = {{{0.0f, 0.0f}, 0.0f, 0.0f}};
    renderer = std::make_shared<GpuRenderer>(must(
        RenderManager::create(testing::test_view_context(64, 64), {0, 0, 16, 16}, scene, kgpu::TextureUsage::None)));
    game.emplace(scene, renderer);
  }

  // The x of an item's plain instance; none when the table does not hold it.
  std::optional<float> plain_x(play_base::InstanceKey key) {
    auto handle = renderer->render_manager().edit_handle();
    auto table = (key.kind == 2 ? handle->balls() : handle->tiles()).entries.try_lock();
    if (!(*table)->contains(key)) return std::nullopt;
    return (*table)->at(key).trans[3].x;
  }

  SceneLayout scene;
  std::shared_ptr<GpuRenderer> renderer;
  std::optional<Game> game;
};

TEST_F(GpuRendererTest, QueuedChangesReachTheInstanceTables) {
  const GameHandles handles = game->shared_handles();
  {
    auto system = handles.world->try_lock();
    (*system)->add_ball(DominoBall{{0.3f, 0.0f}, 0.0f, 0.02f});
    (*system)->remove_body(BodyKey::tile(0));
  }
  ASSERT_TRUE(klib::testing::block_on_within(handles.edit->apply_updates(*handles.render_queue)).has_value())
      << "applying the updates did not end";
  EXPECT_TRUE(handles.render_queue->empty());
  EXPECT_FLOAT_EQ(plain_x(play_base::InstanceKey::ball(0)).value_or(-1.0f), 0.3f);
  EXPECT_FALSE(plain_x(play_base::InstanceKey::tile(0)).has_value());
}

}  // namespace
}  // namespace knockrow
