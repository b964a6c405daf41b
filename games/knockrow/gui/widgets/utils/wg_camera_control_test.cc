/*
 * Tests the camera control through a fake host that stores the pose in a plain field and queues
 * what the tasks post. Most cases set a pose, call a control function and compare the new pose
 * with a value worked out by hand. Where a task is involved, the test waits for its cell or queue
 * to change and runs the queued steps itself, so the pose changes only on the test's thread. The
 * last case adds a real game and renderer to check world ray casts and the projection of a grabbed
 * point.
 */
#include "games/knockrow/gui/widgets/utils/wg_camera_control.h"

#include <cmath>
#include <deque>
#include <memory>
#include <mutex>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "games/knockrow/game_system/gpu_renderer.h"
#include "games/knockrow/testing/render_fixture.h"
#include "kgui/app_event/recognized_gesture.h"
#include "klib/testing/eventually.h"

namespace knockrow::gui {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// A host without a game: the pose lives here, and what the camera tasks post waits until the test runs it
// (as the main thread would).
class FakeHost final : public CameraHost {
 public:
  FakeHost() = default;
  // With a running game of `scene` drawn by a renderer on the test device.
  explicit FakeHost(const SceneLayout& scene) : pose(scene.camera) {
    // Host and game share one renderer, so the rays and projections a test asks for come from the
    // renderer the game was given.
    auto render =
        RenderManager::create(testing::test_view_context(480, 320), {0, 0, 480, 320}, scene, kgpu::TextureUsage::None);
    renderer = std::make_shared<GpuRenderer>(std::move(*render));
    game.emplace(scene, renderer);
  }

  CameraSettings pose;
  std::shared_ptr<GpuRenderer> renderer;
  std::optional<Game> game;
  AppSettings settings;
  int manual_changes = 0;

  CameraSettings camera_pose() const override { return pose; }
  void set_camera_pose(const CameraSettings& p, bool manual) override {
    pose = p;
    // The game has to hear of each new pose because screen_ray takes only a pixel, not a pose.
    if (game) game->set_camera(p);
    manual_changes += manual ? 1 : 0;
  }
  const Game* camera_game() const override { return game ? &*game : nullptr; }
  const RenderManager* camera_render() const override { return renderer ? &renderer->render_manager() : nullptr; }
  CameraControlState& camera_state() override { return st; }
  CameraHostPost camera_post() const override {
    // The queue is captured rather than the host, so a task that outlives the host can still post;
    // that work is then simply never run.
    return [posts = posts_](std::move_only_function<void(CameraHost&)> work) {
      std::lock_guard lock(posts->mu);
      posts->work.push_back(std::move(work));
    };
  }
  AppSettings camera_settings() const override { return settings; }

  // Runs what the tasks posted so far; returns how many.
  int run_posts() {
    // The queue is swapped out under the lock and run without it, so work may take its time and
    // tasks can go on posting. Anything posted meanwhile waits for the next call and is not in the
    // returned count.
    std::deque<std::move_only_function<void(CameraHost&)>> work;
    {
      std::lock_guard lock(posts_->mu);
      work.swap(posts_->work);
    }
    for (auto& w : work) w(*this);
    return static_cast<int>(work.size());
  }

  CameraControlState st;

 private:
  struct Posts {
    std::mutex mu;  // guards work
    std::deque<std::move_only_function<void(CameraHost&)>> work;
  };
  std::shared_ptr<Posts> posts_ = std::make_shared<Posts>();
};

// Sets the physical key, since that is what camera_control_on_key looks up.
kgui::KeyboardEvent key(kgui::KeyCode code, kgui::KeyState state, uint32_t modifiers = 0) {
  kgui::KeyboardEvent e;
  e.physical = kgui::PhysicalKey::from_code(code);
  e.state = state;
  e.modifiers.state = modifiers;
  return e;
}

kgui::BoxedWidgetEvent scroll(float dx, float dy) {
  return kgui::BoxedWidgetEvent{kgui::WidgetEventItem::make<kgui::WidgetEventKind::Scroll>(kgui::Offset{dx, dy}),
                                std::nullopt, 0};
}

// Height is left out, so only movement over the ground is measured.
float horizontal_distance(const CameraSettings& a, const CameraSettings& b) {
  return std::hypot(a.pos.x - b.pos.x, a.pos.z - b.pos.z);
}

TEST(CameraKeys, DiagonalsAreNoFasterAndOppositeKeysCancel) {
  struct Case {
    uint32_t keys;
    float distance;  // after 0.5 s at height 1 and speed 1
  };
  // For forward plus right each part is 0.707, and times 0.5 both are about 0.354, which together
  // make 0.5 again. Opposite keys give a direction of 0, and the floor of 1 in the divisor keeps
  // that a plain zero.
  for (const Case& c : std::vector<Case>{{1, 0.5f}, {1 | 8, 0.5f}, {1 | 2, 0.0f}, {4 | 8, 0.0f}, {2 | 4, 0.5f}}) {
    FakeHost host;
    host.pose.pos = {0, 1, 0};
    const CameraSettings start = host.pose;
    camera_move_by_keys(host, c.keys, 0.5f);
    EXPECT_NEAR(horizontal_distance(start, host.pose), c.distance, 1e-5f) << "keys " << c.keys;
    EXPECT_EQ(host.pose.pos.y, 1.0f);
  }
}

TEST(CameraKeys, SpeedFollowsTheHeightBetween015And4) {
  struct Case {
    float height, factor;
  };
  // The distance is dt 0.25 times setting 2 times the clamped height: 2.5 gives 1.25, while 9
  // counts as 4 and gives 2. Height 0 counts as 0.15 and still moves.
  for (const Case& c : std::vector<Case>{{0.0f, 0.15f}, {1.0f, 1.0f}, {2.5f, 2.5f}, {9.0f, 4.0f}}) {
    FakeHost host;
    host.settings.key_move_speed = 2.0f;
    host.pose = CameraSettings{{0, c.height, 0}, 0.0f, 0.5f};
    camera_move_by_keys(host, 1, 0.25f);  // forward: -z at yaw 0
    EXPECT_NEAR(host.pose.pos.z, -0.25f * 2.0f * c.factor, 1e-5f) << c.height;
    EXPECT_NEAR(host.pose.pos.x, 0.0f, 1e-6f);
  }
  FakeHost host;
  host.pose.pos = {0, 0.01f, 0};
  camera_move_by_keys(host, 16, 1.0f);  // down, not below the ground
  EXPECT_EQ(host.pose.pos.y, 0.0f);
}

TEST(CameraScroll, ShiftRaisesAndPlainScrollTurnsWrapped) {
  FakeHost host;
  host.pose.pos.y = 0.5f;
  EXPECT_FALSE(camera_control_on_event(host, scroll(0, 250), kgui::kModShift));  // applied, still passed on
  EXPECT_NEAR(host.pose.pos.y, 1.0f, 1e-6f);
  // -2000 / 500 asks for 4 units down from height 1, and the floor at 0 makes the exact comparison
  // below hold.
  camera_control_on_event(host, scroll(0, -2000), kgui::kModShift);
  EXPECT_EQ(host.pose.pos.y, 0.0f);

  host.pose.yaw = 0.0f;
  host.pose.pitch = 0.5f;
  camera_control_on_event(host, scroll(960, 0), 0);
  // 960 pixels turn yaw from 0 to -pi; the further 480 reach -3pi/2, which wraps to pi/2.
  EXPECT_NEAR(host.pose.yaw, -kPi, 1e-5f);
  EXPECT_LT(host.pose.yaw, kPi);
  camera_control_on_event(host, scroll(480, 0), 0);
  EXPECT_NEAR(host.pose.yaw, kPi / 2, 1e-5f);  // -3pi/2 wrapped
  // Pitch also passes through wrap_angle, but adding and subtracting pi loses no bits of 0.5, so
  // it can be compared exactly.
  EXPECT_EQ(host.pose.pitch, 0.5f);
}

// Angles wrap into [-pi, pi]; an exact odd multiple of pi keeps its sign.
TEST(CameraScroll, WrapBringsAnglesBackIntoOneTurn) {
  struct Case {
    float in, out;
  };
  for (const Case& c : std::vector<Case>{{0.0f, 0.0f},
                                         {kPi, kPi},
                                         {-kPi, -kPi},
                                         {3 * kPi, kPi},
                                         {3 * kPi / 2, -kPi / 2},
                                         {-3 * kPi / 2, kPi / 2},
                                         {7.0f, 7.0f - 2 * kPi}}) {
    // The last case runs as 7 + pi = 10.142, less 2pi = 3.858, less pi = 0.717.
    EXPECT_NEAR(wrap_angle(c.in), c.out, 1e-5f) << c.in;
  }
}

TEST(CameraTouch, PinchLowersTheCameraAndTwoFingersTurnAlongTheirMainAxis) {
  FakeHost host;
  host.pose = CameraSettings{{0, 1.0f, 0}, 0.0f, 0.5f};
  // The fingers moving 250 apart lower the camera by 250 / 500, from 1 to 0.5.
  camera_control_on_touch(host, kgui::MultiTouchEvent{.ty = kgui::MultiTouchEvent::Ty::Zoom, .distance_change = 250});
  EXPECT_NEAR(host.pose.pos.y, 0.5f, 1e-6f);

  using Ty = kgui::MultiTouchEvent::Ty;
  camera_control_on_touch(host, {.ty = Ty::DragTwoMove, .point = {10, 10}});  // no start: only remembered
  EXPECT_EQ(host.pose.yaw, 0.0f);
  // The move from the remembered (10, 10) is (96, 10); the wider x part alone turns yaw, so pitch
  // must stay exactly 0.5.
  camera_control_on_touch(host, {.ty = Ty::DragTwoMove, .point = {10 + 96, 20}});
  EXPECT_NEAR(host.pose.yaw, -kPi / 10, 1e-5f);
  EXPECT_EQ(host.pose.pitch, 0.5f);
  // The end event still moves the camera: from (106, 20) the change is (0, -96), which raises
  // pitch by pi/10.
  camera_control_on_touch(host, {.ty = Ty::DragTwoEnd, .point = {106, 20 - 96}});
  EXPECT_NEAR(host.pose.pitch, 0.5f + kPi / 10, 1e-5f);
}

TEST(CameraDrag, WithoutAGameADragRotatesByPixels) {
  // With no renderer the drag gets no anchor, so each move takes the pixel fallback and the angles
  // can be worked out from the distances.
  FakeHost host;
  host.pose.pitch = 0.5f;
  auto gesture = [](kgui::GestureKind kind, kgui::PointF at = {}) {
    auto g = std::make_shared<kgui::RecognizedGesture>(kgui::RecognizedGesture{std::move(kind), 0, 0, at});
    return kgui::BoxedWidgetEvent{kgui::WidgetEventItem::make<kgui::WidgetEventKind::Gesture>(kgui::GestureEvent{g, 0}),
                                  std::nullopt, 0};
  };
  // As the recogniser sends them: every drag gesture is posted at the press point; the end carries the
  // pointer's last position, so the view stays where the drag took it.
  const kgui::PointF press{100, 100};
  EXPECT_TRUE(camera_control_on_event(host, gesture(kgui::gesture::RawDragStart{{{press, 0}}}, press), 0));
  EXPECT_TRUE(
      camera_control_on_event(host, gesture(kgui::gesture::RawDrag{{{{110, 100}, 0}, {{196, 100}, 0}}}, press), 0));
  // Only the last sample, x = 196, is used: 96 pixels from the press give -pi/10, and the sample
  // at 110 adds nothing.
  EXPECT_NEAR(host.pose.yaw, -kPi / 10, 1e-5f);
  EXPECT_TRUE(camera_control_on_event(host, gesture(kgui::gesture::RawDragEnd{{196, 196}}, press), 0));
  EXPECT_NEAR(host.pose.yaw, -kPi / 10, 1e-5f);
  // The end lies 96 pixels below the last sample, so it changes pitch alone.
  EXPECT_NEAR(host.pose.pitch, 0.5f - kPi / 10, 1e-5f);
  EXPECT_FALSE(host.st.drag_view.has_value());
  EXPECT_FALSE(camera_control_on_event(host, gesture(kgui::gesture::Tap{{5, 5}}), 0));

  // A touch drag that left the tap radius before its first sample starts with none: it begins at its start.
  EXPECT_TRUE(camera_control_on_event(host, gesture(kgui::gesture::RawDragStart{}, {196, 196}), 0));
  EXPECT_TRUE(camera_control_on_event(host, gesture(kgui::gesture::RawDrag{{{{100, 196}, 0}}}, {196, 196}), 0));
  // Going from x = 196 back to 100 undoes the first turn. Had the drag not begun at the gesture's
  // own position, the distance would be different.
  EXPECT_NEAR(host.pose.yaw, 0.0f, 1e-5f);
}

TEST(CameraFly, HeldKeysFlyUntilReleasedAndShortcutPressesAreIgnored) {
  FakeHost host;
  host.pose = CameraSettings{{0, 1.0f, 0}, 0.0f, 0.5f};
  using kgui::KeyCode;
  using kgui::KeyState;
  EXPECT_FALSE(camera_control_on_key(host, key(KeyCode::KeyZ, KeyState::Pressed)));
  // Ctrl is the command bit on Linux: Ctrl+W is a shortcut, not a move; its release still clears the bit.
  EXPECT_FALSE(camera_control_on_key(host, key(KeyCode::KeyW, KeyState::Pressed, kgui::kModSuper)));
  // The shortcut press must not have started a task either.
  EXPECT_FALSE(host.st.fly->lock()->running);
  EXPECT_TRUE(camera_control_on_key(host, key(KeyCode::KeyW, KeyState::Pressed)));
  EXPECT_TRUE(camera_control_on_key(host, key(KeyCode::KeyW, KeyState::Released, kgui::kModSuper)));
  EXPECT_EQ(host.st.fly->lock()->keys, 0u);
  // The task finds no key held at a tick and ends.
  ASSERT_TRUE(klib::testing::eventually([&] { return !host.st.fly->lock()->running; }));
  // Runs steps left over from the short press before the pose is set back, so that the final check
  // sees only movement from the arrow key.
  host.run_posts();
  host.pose.pos = {0, 1.0f, 0};

  EXPECT_TRUE(camera_control_on_key(host, key(KeyCode::ArrowUp, KeyState::Pressed)));
  ASSERT_TRUE(klib::testing::eventually([&] { return host.run_posts() > 0; }));
  camera_control_on_key(host, key(KeyCode::ArrowUp, KeyState::Released));
  ASSERT_TRUE(klib::testing::eventually([&] { return !host.st.fly->lock()->running; }));
  host.run_posts();
  // Forward at yaw 0 is towards -z; how far depends on how many ticks ran, so only the sign is
  // checked.
  EXPECT_LT(host.pose.pos.z, 0.0f);
}

TEST(CameraGlide, EndsAtThePointOrWithItCentred) {
  struct Case {
    DoubleTapLocate mode;
    float pitch;
    glm::vec2 end;
  };
  // The stopping distance for height 2 and pitch 0.6, about 2.92, so the centred glide ends at z =
  // 3.92. At pitch 0.02 the tangent is below the 0.03 threshold and the camera goes to the point
  // itself.
  const float d = 2.0f / std::tan(0.6f);
  for (const Case& c : std::vector<Case>{{DoubleTapLocate::WalkToPoint, 0.6f, {1, 1}},
                                         {DoubleTapLocate::CenterInView, 0.6f, {1, 1 + d}},
                                         {DoubleTapLocate::CenterInView, 0.02f, {1, 1}}}) {
    FakeHost host;
    host.settings.double_tap_locate = c.mode;
    host.pose = CameraSettings{{0, 2.0f, 0}, 0.0f, c.pitch};
    camera_glide_to(host, {1, 1});
    // The steps are called by hand and the queue is never run here, so the task's own timing
    // cannot affect the pose. Easing at 0.5 gives 0.5, half of the way.
    camera_glide_step(host, 0.5f);
    EXPECT_NEAR(host.pose.pos.x, 0.5f * c.end.x, 1e-5f);
    camera_glide_step(host, 1.0f);
    EXPECT_NEAR(host.pose.pos.x, c.end.x, 1e-5f);
    EXPECT_NEAR(host.pose.pos.z, c.end.y, 1e-4f);
    EXPECT_EQ(host.pose.pos.y, 2.0f);
    EXPECT_EQ(host.manual_changes, 0);
    EXPECT_FALSE(host.st.glide->lock()->start.has_value());
    // The step at t = 1 cleared start, which the task notices at its next tick and ends.
    ASSERT_TRUE(klib::testing::eventually([&] { return !host.st.glide->lock()->running; }));
  }
}

TEST(CameraGlide, TheTaskGlidesForOneSecondAndAManualChangeStopsIt) {
  FakeHost host;
  host.settings.double_tap_locate = DoubleTapLocate::WalkToPoint;
  host.pose = CameraSettings{{0, 1.0f, 0}, 0.0f, 0.5f};
  camera_glide_to(host, {2, 0});
  // The last step (t = 1) ends the glide.
  ASSERT_TRUE(klib::testing::eventually([&] {
    host.run_posts();
    return !host.st.glide->lock()->start.has_value();
  }));
  // Exact, because the easing is exactly 1 at t = 1 and the glide began at x = 0.
  EXPECT_EQ(host.pose.pos.x, 2.0f);

  camera_glide_to(host, {0, 0});
  camera_glide_step(host, 0.5f);
  const CameraSettings halfway = host.pose;
  camera_raise(host, 0.25f);  // manual: stops the glide where it is
  ASSERT_TRUE(klib::testing::eventually([&] { return !host.st.glide->lock()->running; }));
  // Steps the task queued before the stop run now, find no start and must leave the pose as it is.
  host.run_posts();
  EXPECT_EQ(host.pose.pos.x, halfway.pos.x);
  EXPECT_NEAR(host.pose.pos.y, 1.25f, 1e-6f);
}

TEST(CameraLocate, ADoubleTapOnBareGroundGlidesThereAndADragKeepsTheGrabbedPointUnderThePointer) {
  SceneLayout scene;
  scene.tiles = {DominoTile{}};
  FakeHost host(scene);
  host.settings.double_tap_locate = DoubleTapLocate::WalkToPoint;
  const RenderManager& render = host.renderer->render_manager();
  const glm::ivec2 px = testing::pixel_of(render, {0.15f, 0.0f, -0.1f});
  // The half pixel aims at the pixel's centre. Rounding to a whole pixel is also why the ground
  // point is compared with a tolerance of 0.01.
  const glm::vec2 at{float(px.x) + 0.5f, float(px.y) + 0.5f};
  // The point has to lie clear of the tile: if the ray met an item, nothing would be posted and
  // the wait below would fail.
  camera_locate_at(host, at);
  ASSERT_TRUE(klib::testing::eventually([&] { return host.run_posts() > 0; }));  // the world was asked first
  std::optional<glm::vec3> to;
  {
    // The target is copied out under the lock, in its own scope, because the cell is locked again
    // further down.
    auto glide = host.st.glide->lock();
    ASSERT_TRUE(glide->start.has_value());
    to = glide->to;
  }
  EXPECT_NEAR(to->x, 0.15f, 0.01f);
  EXPECT_NEAR(to->z, -0.1f, 0.01f);
  EXPECT_EQ(to->y, host.pose.pos.y);
  // Ends the glide so that the camera stands still for the drag that follows.
  host.st.glide->lock()->start.reset();

  // A drag from that ground point: the camera turns so that the point stays under the pointer.
  camera_begin_drag_view(host, at);
  ASSERT_TRUE(host.st.drag_view->anchor.has_value());
  camera_drag_view_to(host, at + glm::vec2(40, 25));
  // Projects the anchor through the turned camera; its y member is world z. Two pixels of
  // tolerance cover the rounding to whole pixels.
  const glm::ivec2 now = testing::pixel_of(render, {host.st.drag_view->anchor->x, 0.0f, host.st.drag_view->anchor->y});
  EXPECT_NEAR(float(now.x), at.x + 40, 2.0f);
  EXPECT_NEAR(float(now.y), at.y + 25, 2.0f);
}

}  // namespace
}  // namespace knockrow::gui
