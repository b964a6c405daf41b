#include "games/knockrow/render_3d/render_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <thread>

#include <glm/geometric.hpp>

#include "games/knockrow/render_3d/markers.h"
#include "games/knockrow/render_3d/scene_geometry.h"
#include "games/knockrow/render_3d/scene_pipelines.h"
#include "games/knockrow/testing/render_fixture.h"
#include "klib/task/task.h"
#include "klib/testing/block_on_within.h"

namespace knockrow {
namespace {

using kgpu::testing::Image;
using kgpu::testing::must;
using kgpu::testing::Rgba;
using play_base::InstanceKey;

class RenderManagerTest : public kgpu::testing::GpuTest {
 protected:
  static RenderManager make(const SceneLayout& scene, ViewRect rect, float scale = 1.0f) {
    return must(
        RenderManager::create(testing::test_view_context(400, 300, scale), rect, scene, kgpu::TextureUsage::CopySrc));
  }
  static Rgba at(const Image& image, glm::ivec2 p) { return image.at(uint32_t(p.x), uint32_t(p.y)); }
  static int sum(Rgba c) { return c[0] + c[1] + c[2]; }
};

::testing::AssertionResult near(Rgba actual, glm::vec3 expected, int tolerance) {
  for (int i = 0; i < 3; ++i) {
    const int e = int(std::lround(std::clamp(expected[i], 0.0f, 1.0f) * 255.0f));
    if (std::abs(int(actual[i]) - e) > tolerance) {
      return ::testing::AssertionFailure() << "got (" << int(actual[0]) << ", " << int(actual[1]) << ", "
                                           << int(actual[2]) << "), channel " << i << " expected " << e;
    }
  }
  return ::testing::AssertionSuccess();
}

// The colour of the open ground at `p` seen from `eye` with sun factor `shadow` (1 lit, 0 in shadow),
// worked out from the lighting model: GGX sun light on the ground's material and light colour, sky
// ambient and the fill light, pushed 6 % away from grey.
glm::vec3 expected_ground(glm::vec3 eye, glm::vec3 p, float shadow) {
  constexpr float pi = std::numbers::pi_v<float>;
  const glm::vec3 albedo(0.76f);
  const float roughness = 0.8f;
  const glm::vec3 n(0, 1, 0);
  const glm::vec3 l = glm::normalize(glm::vec3(0.05f, 1.0f, 0.04f));
  const glm::vec3 v = glm::normalize(eye - p);
  const glm::vec3 h = glm::normalize(v + l);
  const float n_l = glm::dot(n, l), n_v = glm::dot(n, v), v_h = glm::dot(v, h), n_h = glm::dot(n, h);
  const float f = 0.04f + 0.96f * std::pow(1.0f - v_h, 5.0f);
  const float a2 = std::pow(roughness, 4.0f);
  const float d = a2 / (pi * std::pow(n_h * n_h * (a2 - 1.0f) + 1.0f, 2.0f));
  const float k = (roughness + 1.0f) * (roughness + 1.0f) / 8.0f;
  const float g = n_v / (n_v * (1 - k) + k) * (n_l / (n_l * (1 - k) + k));
  const float specular = f * d * g / (4.0f * n_v * n_l + 0.0001f);
  const glm::vec3 light = glm::vec3(0.6f, 0.8f, 0.6f) * glm::vec3(1.0f, 0.97f, 0.92f);
  const glm::vec3 direct = ((1.0f - f) * albedo / pi + specular) * light * n_l * 2.5f * shadow;
  const glm::vec3 ambient = albedo * glm::vec3(0.72f, 0.8f, 0.86f) * 0.5f;
  const glm::vec3 fill = albedo * 0.2221316f / pi;
  const glm::vec3 c = ambient + direct + fill;
  const float luma = glm::dot(c, glm::vec3(0.2126f, 0.7152f, 0.0722f));
  return glm::vec3(luma) + (c - glm::vec3(luma)) * 1.06f;
}

// Standing tiles, one of them highlighted red, a tile floating above the ground and a ball, seen from
// the front and above.
SceneLayout probe_scene() {
  SceneLayout s;
  s.tiles = {
      {{-0.05f, 0.0f}, 0.0f, 0.0f},
      {{-0.02f, 0.0f}, 0.0f, 0.0f},
      {{0.02f, 0.0f}, 0.0f, 0.0f},     // highlighted red
      {{-0.05f, 0.07f}, 0.0f, 0.06f},  // floating
  };
  s.balls = {{{0.05f, 0.06f}, 0.0f, 0.025f}};
  s.camera = {{0.0f, 0.16f, 0.22f}, 0.0f, 0.6f};
  return s;
}

TEST_F(RenderManagerTest, ProbesOfASmallScene) {
  const SceneLayout scene = probe_scene();
  RenderManager rm = make(scene, {0, 0, 160, 100});
  ASSERT_TRUE(klib::testing::block_on_within(RenderManagerEditHandle::set_item_colors(
                                                 rm.edit_handle(), {{InstanceKey::tile(2), glm::vec4(1, 0, 0, 1)}}))
                  .has_value())
      << "setting the colours did not end";
  const Image image = testing::render_and_read(rm);
  const std::string png = ::testing::TempDir() + "render_3d_probe_frame.png";
  ASSERT_TRUE(testing::write_png(png, image));
  std::printf("frame written to %s\n", png.c_str());

  auto pixel = [&](glm::vec3 world) { return at(image, testing::pixel_of(rm, world)); };
  const glm::vec3 eye = scene.camera.pos;

  // Open ground, lit.
  for (glm::vec3 p : {glm::vec3(0.0f, 0.0f, 0.1f), glm::vec3(0.1f, 0.0f, -0.06f)}) {
    EXPECT_TRUE(near(pixel(p), expected_ground(eye, p, 1.0f), 3)) << p.x << ", " << p.z;
  }
  // Under the floating tile (base 0.06 up) the sun, almost overhead, is blocked.
  const glm::vec3 shade(-0.053f, 0.0f, 0.067f);
  EXPECT_TRUE(near(pixel(shade), expected_ground(eye, shade, 0.0f), 3));

  // The ball: its upper front faces the sun, its lower front gets only ambient and fill light.
  const glm::vec3 centre(0.05f, 0.025f, 0.06f);
  const Rgba lit = pixel(centre + 0.025f * glm::normalize(glm::vec3(0.0f, 0.8f, 0.6f)));
  const Rgba dark = pixel(centre + 0.025f * glm::normalize(glm::vec3(0.0f, -0.5f, 0.866f)));
  EXPECT_GT(sum(lit), sum(dark) + 150) << int(lit[0]) << " vs " << int(dark[0]);
  EXPECT_GT(lit[0], lit[2] + 60);  // the ball's brown

  // Tops of the tiles: the highlighted one is lit red, its neighbour in the tiles' own warm light.
  const Rgba red = pixel({0.02f, 0.05f, 0.0f});
  const Rgba plain = pixel({-0.02f, 0.05f, 0.0f});
  EXPECT_GT(red[0], 230);
  EXPECT_LT(red[1], 130);
  EXPECT_GT(plain[1], 180);
  EXPECT_GT(plain[0], plain[2] + 50);

  for (uint32_t y = 0; y < image.height; y += 7) {
    for (uint32_t x = 0; x < image.width; x += 7) ASSERT_EQ(image.at(x, y)[3], 255) << x << ", " << y;
  }
}

TEST_F(RenderManagerTest, GroundBeyondTheFineCascadeTakesTheCoarseShadow) {
  // From 0.3 up the fine cascade reaches about 1.2 around the camera; a ball floating 2 ahead casts its
  // shadow where only the coarse one reaches.
  SceneLayout scene;
  scene.balls = {{{0.0f, -2.0f}, 0.05f, 0.15f}};
  scene.camera = {{0.0f, 0.3f, 0.0f}, 0.0f, 0.15f};
  RenderManager rm = make(scene, {0, 0, 400, 300});
  const Image image = testing::render_and_read(rm);
  auto pixel = [&](glm::vec3 world) { return at(image, testing::pixel_of(rm, world)); };
  const glm::vec3 eye = scene.camera.pos;
  const glm::vec3 shade(-0.01f, 0.0f, -1.97f);  // under the ball, moved away from the sun
  EXPECT_TRUE(near(pixel(shade), expected_ground(eye, shade, 0.0f), 3));
  const glm::vec3 open(0.5f, 0.0f, -2.0f);
  EXPECT_TRUE(near(pixel(open), expected_ground(eye, open, 1.0f), 3));
}

TEST_F(RenderManagerTest, GroundWhereTheCascadesBlendTakesBothShadows) {
  // Ahead of the camera, the ground point half way into the fine cascade's border fade (0.04 of the map from
  // its edge), with a ball floating just above it: in shadow in both cascades, so in full shadow.
  SceneLayout scene;
  scene.camera = {{0.0f, 0.3f, 0.0f}, 0.0f, 0.15f};
  const play_base::CameraMatrices camera = play_base::camera_matrices(
      eye_position(scene.camera), scene.camera.yaw, scene.camera.pitch, 400.0f / 300.0f);
  const glm::mat4 fine = shadow_cascades(camera).fine.light_view_proj;
  auto border = [&](glm::vec3 p) {
    const glm::vec4 c = fine * glm::vec4(p, 1.0f);
    const glm::vec2 uv(c.x / c.w * 0.5f + 0.5f, 0.5f - 0.5f * c.y / c.w);
    return std::min({uv.x, 1.0f - uv.x, uv.y, 1.0f - uv.y});
  };
  glm::vec3 band(0.0f);
  while (border(band) > 0.04f && band.z > -3.0f) band.z -= 0.001f;
  ASSERT_NEAR(border(band), 0.04f, 0.002f);

  const float centre_height = 0.1f;  // a ball of radius 0.05 whose bottom is 0.05 up
  const glm::vec3 ball = band + kSunDirection * (centre_height / kSunDirection.y);
  scene.balls = {{{ball.x, ball.z}, centre_height - 0.05f, 0.05f}};
  RenderManager rm = make(scene, {0, 0, 400, 300});
  const Image image = testing::render_and_read(rm);
  const glm::ivec2 p = testing::pixel_of(rm, band);
  ASSERT_TRUE(p.x >= 0 && p.y >= 0 && p.x < 400 && p.y < 300) << p.x << ", " << p.y;
  EXPECT_TRUE(near(at(image, p), expected_ground(scene.camera.pos, band, 0.0f), 3));
}

TEST_F(RenderManagerTest, SurfacesNearTheCameraFadeOut) {
  // Looking straight up from 0.05 above the ground, at the undersides of two floating tiles: one 0.06
  // away, straight ahead, the other 0.2 away and off to the side. Undersides get no sun, so both are
  // the same colour where opaque; behind them is the clear colour.
  SceneLayout scene;
  scene.tiles = {{{0.0f, -0.003f}, 0.0f, 0.11f}, {{0.06f, -0.01f}, 0.0f, 0.25f}};
  scene.camera = {{0.0f, 0.05f, 0.0f}, 0.0f, -1.5207964f};
  RenderManager rm = make(scene, {0, 0, 32, 32});
  const Image image = testing::render_and_read(rm);
  const Rgba clear = image.at(2, 30);
  const Rgba opaque = at(image, testing::pixel_of(rm, {0.06f, 0.25f, -0.01f}));
  const Rgba fading = image.at(16, 16);
  ASSERT_EQ(clear[2], 128);
  ASSERT_LT(opaque[2], 100);
  // smoothstep(0.05, 0.075, 0.0601) = 0.356 of the tile over the clear colour.
  const float alpha = float(int(fading[2]) - 128) / float(int(opaque[2]) - 128);
  EXPECT_NEAR(alpha, 0.356f, 0.04f);
  EXPECT_EQ(fading[3], 255);
}

TEST_F(RenderManagerTest, AFadingTileShowsItsFarSide) {
  // A standing tile's near face seen from 0.06 in front of it, looking down past it at the open ground. The
  // near face fades; its far face, 0.0125 further and opaque, gets no fill light and is darker than both the
  // near face and the ground: it shows through the near face, where the ground behind the tile would not.
  SceneLayout scene;
  scene.tiles = {{{0.0f, 0.0f}, 0.0f, 0.0f}};
  const glm::vec3 on_near_face(0.0f, 0.035f, scene.tile_size.z / 2.0f);
  auto seen_from = [&](float distance) {
    scene.camera = {{0.0f, 0.06f, on_near_face.z + distance}, 0.0f, 0.3f};
    RenderManager rm = make(scene, {0, 0, 32, 32});
    return at(testing::render_and_read(rm), testing::pixel_of(rm, on_near_face));
  };
  const Rgba fading = seen_from(0.06f);
  const Rgba opaque = seen_from(0.2f);
  EXPECT_LT(sum(fading) + 15, sum(opaque)) << int(fading[0]) << " vs " << int(opaque[0]);
  EXPECT_EQ(fading[3], 255);
}

TEST_F(RenderManagerTest, OverlaysDrawOverTheGround) {
  // Straight down from 0.3 m: the grid, a curve line, a trigger marker over a tile, markers.
  SceneLayout scene;
  scene.tiles = {{{0.05f, 0.05f}, 0.0f, 0.0f}};
  scene.camera = {{0.0f, 0.3f, 0.0f}, 0.0f, 1.5207964f};
  RenderManager rm = make(scene, {0, 0, 96, 96});
  rm.set_grid(true, 0.0f);
  const CurveLine line{{{-0.1f, -0.06f}, {0.1f, -0.06f}}, {1.0f, 1.0f, 0.0f, 1.0f}, 2.0f};
  rm.set_curve_lines(std::span(&line, 1));
  const TriggerMarker trigger{
      {0.9f, 0.1f, 0.8f, 1.0f},
      {glm::vec3(0.03f, 0.06f, 0.04f), glm::vec3(0.07f, 0.06f, 0.04f), glm::vec3(0.05f, 0.06f, 0.07f)}};
  rm.set_trigger_markers(std::span(&trigger, 1));
  rm.set_press_marker({-0.06f, -0.02f}, nullptr);
  // While it grows, the press ring sweeps over the curve line and the grid cells checked below, at a moment
  // that depends on the machine's speed; grown, it lies between them and the trigger marker.
  std::this_thread::sleep_for(kPressMarkerGrowth);
  const Image image = testing::render_and_read(rm);
  auto pixel = [&](glm::vec3 world) { return at(image, testing::pixel_of(rm, world)); };

  // The trigger marker lies over the tile in its own colour.
  EXPECT_TRUE(kgpu::testing::near(pixel({0.05f, 0.06f, 0.05f}), Rgba{230, 26, 204, 255}));
  // The curve line, yellow, along the middle of its ribbon.
  const Rgba on_line = pixel({0.0f, 0.0f, -0.06f});
  EXPECT_GT(on_line[0], 200);
  EXPECT_LT(on_line[2], 100);
  // Grid lines, blue-green, every cell (0.0125 m, the tile's thickness): across a few cells of open ground
  // the red channel drops at each line.
  const float cell = 0.0125f;
  auto red_swing = [&](const Image& img) {
    const glm::ivec2 from = testing::pixel_of(rm, {-4 * cell, 0.0f, 2.5f * cell});
    const glm::ivec2 to = testing::pixel_of(rm, {-1 * cell, 0.0f, 2.5f * cell});
    int lo = 255, hi = 0;
    for (int x = from.x; x <= to.x; ++x) {
      lo = std::min(lo, int(at(img, {x, from.y})[0]));
      hi = std::max(hi, int(at(img, {x, from.y})[0]));
    }
    return hi - lo;
  };
  EXPECT_GT(red_swing(image), 50);
  // The press marker: a light blue ring, brighter than anything else drawn here.
  // (Click markers draw the same way, but none is placed here: one grows and fades within 0.45 s, so it would
  // cross the open ground checked below at a moment that depends on the machine's speed. Their rings' sizes
  // and colours over time are checked in markers_test.cc.)
  auto press_ring = [](const Image& img) {
    for (uint32_t y = 0; y < img.height; ++y) {
      for (uint32_t x = 0; x < img.width; ++x) {
        if (img.at(x, y)[2] >= 240 && img.at(x, y)[0] < 150) return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(press_ring(image));

  // Hiding the grid, clearing the lines and releasing the press leave open ground there.
  rm.set_grid(false, 0.0f);
  rm.set_hover_line(std::nullopt);
  rm.reset_press_marker();
  const Image cleared = testing::render_and_read(rm);
  EXPECT_LT(int(at(cleared, testing::pixel_of(rm, {0.0f, 0.0f, -0.06f}))[0]), 200);
  EXPECT_LT(red_swing(cleared), 4);
  EXPECT_FALSE(press_ring(cleared));
}

TEST_F(RenderManagerTest, AFrameInPiecesLeavesTheImageOfTheWholeFrame) {
  // 150 rows: the main pass in bands of 64, 64 and 22 rows; overlays in every band.
  const SceneLayout scene = probe_scene();
  auto with_overlays = [&] {
    RenderManager rm = make(scene, {0, 0, 160, 150});
    rm.set_grid(true, 0.0f);
    const CurveLine line{{{-0.1f, 0.0f}, {0.1f, 0.04f}}, {1.0f, 1.0f, 0.0f, 1.0f}, 2.0f};
    rm.set_curve_lines(std::span(&line, 1));
    return rm;
  };
  const RenderManager whole = with_overlays();
  const Image expected = testing::render_and_read(whole);

  const RenderManager pieces = with_overlays();
  ASSERT_GT(pieces.frame_pieces(), 3u);
  const kgpu::Device& device = kgpu::testing::gpu().device;
  for (uint32_t piece = 0; piece < pieces.frame_pieces(); ++piece) {
    kgpu::CommandEncoder encoder = must(device.create_command_encoder());
    pieces.render_piece(encoder, piece);
    must(device.queue().submit(must(encoder.finish())));
    must(device.poll(kgpu::PollMode::Wait));
  }
  const Image image = kgpu::testing::read_texture(device, pieces.resolve_texture());
  ASSERT_EQ(image.bytes.size(), expected.bytes.size());
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) ASSERT_EQ(image.at(x, y), expected.at(x, y)) << x << ", " << y;
  }
}

TEST_F(RenderManagerTest, ANewRenderManagerDrawsIntoTheTexturesOfAFinishedOneThatSuit) {
  const ViewRect rect{0, 0, 160, 100};
  SceneLayout empty;
  empty.camera = probe_scene().camera;
  const Image fresh = testing::render_and_read(make(empty, rect));
  struct Case {
    const char* what;
    ViewRect rect;
    kgpu::TextureUsage resolve_usage;
    bool reused;
  };
  const Case cases[] = {
      {"same size and usage", rect, kgpu::TextureUsage::CopySrc, true},
      {"another size", {0, 0, 160, 99}, kgpu::TextureUsage::CopySrc, false},
      {"another resolve usage", rect, kgpu::TextureUsage::None, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<RenderManager> previous = make(probe_scene(), rect);
    testing::render_frame(*previous);
    const kgpu::Texture old_resolve = previous->resolve_texture();
    const RenderManager next = must(RenderManager::create(testing::test_view_context(400, 300), c.rect, empty,
                                                          c.resolve_usage, std::move(previous)));
    EXPECT_EQ(next.resolve_texture() == old_resolve, c.reused);
    if (!c.reused) continue;
    // Nothing of the scene drawn before shows: not its tiles, nor their shadows.
    const Image image = testing::render_and_read(next);
    for (uint32_t y = 0; y < image.height; ++y) {
      for (uint32_t x = 0; x < image.width; ++x) ASSERT_EQ(image.at(x, y), fresh.at(x, y)) << x << ", " << y;
    }
  }
}

TEST_F(RenderManagerTest, TargetSizeFollowsTheViewAndScale) {
  struct Case {
    ViewRect rect;
    float scale;
    play_base::TargetSize expected;
  };
  const Case cases[] = {
      {{0, 0, 300, 200}, 2.0f, {600, 400}},
      {{10, 20, 10.25f, 21}, 2.0f, {1, 2}},  // 0.5 pixels round up
      {{50, 0, 40, 20}, 1.0f, {1, 20}},      // a negative width gives an empty view, kept at 1 pixel
      {{0, 0, 0, 0}, 1.0f, {1, 1}},
  };
  const RenderManager built = make({}, cases[0].rect, cases[0].scale);
  EXPECT_EQ(built.target_size(), cases[0].expected);
  for (const Case& c : cases) {
    built.resize(c.rect, testing::test_view_context(400, 300, c.scale));
    EXPECT_EQ(built.target_size(), c.expected) << c.rect.right;
  }
  EXPECT_EQ(view_pixels(0.25f, 2.0f), 1u);
  EXPECT_EQ(view_pixels(-3.0f, 1.0f), 0u);
  EXPECT_EQ(view_pixels(1e10f, 1.0f), UINT32_MAX);
}

TEST_F(RenderManagerTest, RenderManagersShareTheirProgramsOnlyWhileOneHoldsThem) {
  const kgpu::Device& device = testing::test_view_context(400, 300, 1.0f).device;
  std::weak_ptr<const ScenePrograms> released;
  {
    const RenderManager first = make({}, {0, 0, 40, 30});
    const auto held = must(scene_programs(device));
    const RenderManager second = make({}, {0, 0, 40, 30});
    EXPECT_EQ(must(scene_programs(device)), held);
    released = held;
    // Both still draw with the one set.
    EXPECT_EQ(testing::render_and_read(second).at(20, 15)[3], 255);
  }
  // Nothing keeps the programs (and with them the device) once their last render manager is gone.
  EXPECT_TRUE(released.expired());
  const RenderManager later = make({}, {0, 0, 40, 30});
  EXPECT_EQ(testing::render_and_read(later).at(20, 15)[3], 255);
}

TEST_F(RenderManagerTest, ResizeMakesNewTargetsAndKeepsTheCamera) {
  SceneLayout scene;
  scene.camera = {{0.1f, 0.3f, 0.4f}, 0.2f, 0.5f};
  RenderManager rm = make(scene, {0, 0, 40, 30});
  const kgpu::Texture before = rm.resolve_texture();
  rm.resize({0, 0, 40, 30}, testing::test_view_context(400, 300));
  EXPECT_EQ(rm.resolve_texture(), before);  // same size: same targets

  rm.resize({10, 10, 90, 30}, testing::test_view_context(400, 300));
  EXPECT_NE(rm.resolve_texture(), before);
  EXPECT_EQ(rm.target_size(), (play_base::TargetSize{80, 20}));
  EXPECT_TRUE(kgpu::has(rm.resolve_texture().usage(), kgpu::TextureUsage::CopySrc));
  EXPECT_FLOAT_EQ(rm.camera_state().aspect, 4.0f);
  EXPECT_EQ(rm.camera_state().position, scene.camera.pos);
  testing::render_frame(rm);  // draws into the new targets without complaint
}

TEST_F(RenderManagerTest, ScreenRayAndLookAt) {
  SceneLayout scene;
  scene.camera = {{0.2f, 0.5f, 0.8f}, 0.4f, 0.6f};
  const ViewRect rect{20, 10, 180, 110};
  RenderManager rm = make(scene, rect);

  // Through the centre of the view: along the camera's forward axis.
  const Ray ray = rm.screen_ray({100, 60});
  const glm::vec3 forward(std::sin(0.4f) * std::cos(0.6f), -std::sin(0.6f), -std::cos(0.4f) * std::cos(0.6f));
  EXPECT_NEAR(glm::dot(glm::normalize(ray.direction), forward), 1.0f, 1e-5f);
  EXPECT_LT(glm::length(ray.origin - scene.camera.pos), 0.06f);  // just beyond the near plane

  // A ground point brought under chosen pixels: the camera found projects it there.
  const glm::vec2 ground(0.5f, -0.3f);
  for (glm::vec2 point : {glm::vec2(100, 60), glm::vec2(40, 30), glm::vec2(170, 100)}) {
    const auto angles = rm.look_at(scene.camera, ground, point);
    ASSERT_TRUE(angles.has_value());
    const glm::vec4 clip = play_base::camera_matrices(scene.camera.pos, angles->first, angles->second, 1.6f).view_proj *
                           glm::vec4(ground.x, 0.0f, ground.y, 1.0f);
    EXPECT_NEAR(0.5f + 0.5f * clip.x / clip.w, (point.x - rect.left) / rect.width(), 1e-4f);
    EXPECT_NEAR(0.5f - 0.5f * clip.y / clip.w, (point.y - rect.top) / rect.height(), 1e-4f);

    // And a ray through that pixel with that camera hits the ground there.
    CameraSettings turned = scene.camera;
    turned.yaw = angles->first;
    turned.pitch = angles->second;
    rm.set_camera(turned);
    const Ray r = rm.screen_ray(point);
    const auto hit = play_base::ray_hit_y_plane(r.origin, r.direction, 0.0f);
    ASSERT_TRUE(hit.has_value());
    EXPECT_NEAR(hit->x, ground.x, 1e-3f);
    EXPECT_NEAR(hit->y, ground.y, 1e-3f);
  }

  // No answer without a view, with a view less than a unit across, or for a camera standing on the point.
  const CameraSettings on_point{{ground.x, 0.0f, ground.y}, 0.0f, 0.0f};
  EXPECT_FALSE(rm.look_at(on_point, ground, {100, 60}).has_value());
  for (ViewRect empty : {ViewRect{5, 5, 5, 50}, ViewRect{5, 5, 5.5f, 50}}) {
    rm.resize(empty, testing::test_view_context(400, 300));
    EXPECT_FALSE(rm.look_at(scene.camera, ground, {5, 20}).has_value()) << empty.right;
  }
}

}  // namespace
}  // namespace knockrow
