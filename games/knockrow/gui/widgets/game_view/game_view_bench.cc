// The play view playing a spiral of tiles in an 800 x 600 offscreen window (lavapipe, the test device
// without its validation layer, whose checks would dominate): one play tick (the world's step, the moved
// bodies' poses queued and uploaded) and one frame of the view (the 3-D scene encoded and drawn, the button
// row encoded, the frame submitted and read back) per iteration, from the moment the innermost tile is
// toppled. Reported: frames per second of that cycle, the milliseconds of each part and the physics share.
// The world's step against Bullet driven directly on the same spiral is
// knockrow_bench --benchmark_filter='Spiral.*/tiles:5000/max_steps:1800'.
//
// Beside it the floor: the same tiles seen from the same camera, drawn by a minimal program straight on
// kgpu with one instanced draw per pass (two depth-only passes into shadow maps of the same size, then one
// 4x multisampled lit pass that reads one of them, resolved and read back), every instance matrix uploaded
// each frame; one shadow tap a fragment, no ground. The shaded floor adds the work that the scene's shading
// must do whatever draws it: the same ground under the tiles, and 12 shadow taps on the turned spiral for
// every fragment of ground and tiles (as many as the scene takes where one cascade covers a surface).
//
//   build/games/knockrow/knockrow_bench --benchmark_filter='PlayView'

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <chrono>
#include <ctime>
#include <memory>

#include "games/knockrow/gui/widgets/game_view/game_view.h"
#include "games/knockrow/render_3d/render_manager_state.h"
#include "games/knockrow/render_3d/scene_geometry.h"
#include "games/knockrow/render_3d/shaders/floor_shaded.frag.spv.h"
#include "games/knockrow/render_3d/shaders/floor_shadow.vert.spv.h"
#include "games/knockrow/render_3d/shaders/floor_tile.frag.spv.h"
#include "games/knockrow/render_3d/shaders/floor_tile.vert.spv.h"
#include "games/knockrow/testing/scenes.h"
#include "kgui/testing/offscreen_window.h"
#include "kgui/testing/theme_probe.h"
#include "kgui/testing/widget_probes.h"
#include "klib/task/task.h"

namespace knockrow::gui {
namespace game_view_bench {

using BenchClock = std::chrono::steady_clock;
using kgpu::testing::must;

// Benchmarks measure the driver, not the validation layer.
const bool kWithoutValidation = (kgpu::testing::without_validation(), true);

constexpr uint32_t kWidth = 800, kHeight = 600;

SceneLayout spiral(size_t tiles) {
  SceneLayout scene = testing::spiral_scene(tiles, 0.035f, 0.1f);
  scene.camera = {{0.0f, 2.4f, 2.8f}, 0.0f, 0.7f};
  return scene;
}

// Every tick is late: the loop never waits for real time.
class UnpacedClock final : public PlayClock {
 public:
  uint64_t now_us() override { return now_ += 1'000'000; }
  klib::Future<void> sleep_us(uint64_t) override { co_return; }

 private:
  uint64_t now_ = 0;
};

// Fixes the C library's thresholds for returning freed memory to the system (mmap, trim) at the values it
// otherwise reaches by itself after the process's first large free. Left to adapt, they depend on what ran
// before: the first case of a run gave each frame's read-back buffer back to the system and faulted it in
// again, at twice the frame time of the same case run later (17 against 38 ms at 100 tiles), and the order of
// cases decided which side of a comparison paid for it.
void steady_allocator() {
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

double ms_since(BenchClock::time_point start) {
  return std::chrono::duration<double, std::milli>(BenchClock::now() - start).count();
}

// CPU time of every thread of the process (the driver's raster threads included): less swayed by a loaded
// machine than the wall clock.
double process_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return 1e3 * double(t.tv_sec) + 1e-6 * double(t.tv_nsec);
}

void BM_PlayViewSpiral(benchmark::State& state) {
  steady_allocator();
  const kgui::Rect rect{0, 0, float(kWidth), float(kHeight)};
  SceneLayout scene = spiral(static_cast<size_t>(state.range(0)));
  scene.triggers = {TriggerMark{TriggerTarget{TriggerTarget::Tile{0}}, true, 0, std::nullopt, std::nullopt}};

  kgui::testing::OffscreenWindow window(kWidth, kHeight);
  GameViewOptions options;
  options.game.open_audio = [](AudioPlayback&) -> std::expected<void, std::string> { return std::unexpected("none"); };
  auto made = std::make_unique<GameView>(std::move(scene), std::move(options));
  GameView& view = *made;
  window.tree.root().kids.items.push_back(kgui::UiWidgetBox::make<kgui::testing::FixedPlace>(
      kgui::testing::FixedPlaceProps{rect, kgui::UiWidgetBox(std::move(made))}));
  auto frame = [&] {
    window.tree.status_pass();
    kgui::UiWidget& placed = window.tree.root().kids.items.back().held();
    window.render([&](kgui::UiContextData& ctx) { kgui::testing::run_passes(placed, rect, ctx); });
    window.read_back();
  };
  frame();  // builds the game; first use compiles the pipelines
  const Game& game = view.state().game->game;
  // The play loop's ticks, run here one per frame instead of on the game's own paced loop.
  auto [stop, listener] = StopSignal::create();
  PlayLoop loop{listener,
                std::make_shared<TimeSpeedCell>(1.0f),
                game.sound(),
                game.shared_handles(),
                std::make_shared<UnpacedClock>(),
                {},
                {}};
  {
    auto system = klib::AppRuntime::block_on(game.world()->lock());
    system->world().topple_tile(BodyKey::tile(0), true);
  }

  double tick_ms = 0, frame_ms = 0, frame_cpu_ms = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    const auto t0 = BenchClock::now();
    klib::AppRuntime::block_on(physics_tick(loop));
    const double tick = ms_since(t0);
    const auto t1 = BenchClock::now();
    const double cpu0 = process_cpu_ms();
    frame();
    frame_cpu_ms += process_cpu_ms() - cpu0;
    const double drawn = ms_since(t1);
    tick_ms += tick;
    frame_ms += drawn;
    ++frames;
    state.SetIterationTime((tick + drawn) / 1000.0);
  }
  state.counters["fps"] = 1000.0 * double(frames) / (tick_ms + frame_ms);
  state.counters["tick_ms"] = tick_ms / double(frames);
  state.counters["frame_ms"] = frame_ms / double(frames);
  state.counters["frame_cpu_ms"] = frame_cpu_ms / double(frames);
  state.counters["physics_share"] = tick_ms / (tick_ms + frame_ms);
}

// 100 to the scene's cap of 100,000 tiles.
void play_view_sizes(benchmark::internal::Benchmark* b) {
  for (int64_t tiles : {100, 1'000, 5'000, 20'000, 100'000}) b->Arg(tiles);
  b->ArgName("tiles")->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_PlayViewSpiral)->Apply(play_view_sizes)->Iterations(60)->UseManualTime();

enum class FloorShading : uint8_t { OneTap, Scene };

// The floor's device objects for one scene.
struct Floor {
  kgpu::Device device = kgpu::testing::gpu().device;
  kgpu::Queue queue = kgpu::testing::gpu().queue;
  std::vector<play_base::Instance> instances;
  kgpu::Buffer mesh, indices, instance_buffer;
  bool ground = false;  // drawn from `ground_first` in `mesh` as one instance of `ground_instance`
  uint32_t ground_first = 0;
  kgpu::Buffer ground_instance;
  std::array<kgpu::TextureView, 2> shadow_views;
  std::array<kgpu::BindGroup, 2> shadow_groups;
  kgpu::BindGroup view_group;
  kgpu::RenderPipeline shadow_pipeline, tile_pipeline;
  kgpu::Texture color, resolve, depth;

  Floor(const SceneLayout& scene, FloorShading shading) : ground(shading == FloorShading::Scene) {
    using namespace kgpu;
    for (const DominoTile& t : scene.tiles) {
      instances.push_back(
          {play_base::tile_matrix(t.direction, {t.pos_xz.x, t.height + scene.tile_size.y / 2.0f, t.pos_xz.y})});
    }
    const TileBoxMesh box = tile_box_mesh(scene.tile_size);
    std::vector<play_base::MeshVertex> all(box.faces.begin(), box.faces.end());
    all.insert(all.end(), box.corners.begin(), box.corners.end());
    ground_first = uint32_t(all.size());
    const auto ground_vertices = ground_mesh(scene.camera.pos.x, scene.camera.pos.z);
    all.insert(all.end(), ground_vertices.begin(), ground_vertices.end());
    const play_base::Instance identity{glm::mat4(1.0f)};
    ground_instance = must(
        device.create_buffer_init({.contents = std::as_bytes(std::span(&identity, 1)), .usage = BufferUsage::Vertex}));
    mesh = must(device.create_buffer_init({.contents = std::as_bytes(std::span(all)), .usage = BufferUsage::Vertex}));
    std::vector<uint32_t> index_list(box.face_indices.begin(), box.face_indices.end());
    index_list.insert(index_list.end(), box.corner_indices.begin(), box.corner_indices.end());
    indices = must(
        device.create_buffer_init({.contents = std::as_bytes(std::span(index_list)), .usage = BufferUsage::Index}));
    instance_buffer =
        must(device.create_buffer({.size = std::max<uint64_t>(64, instances.size() * sizeof(play_base::Instance)),
                                   .usage = BufferUsage::Vertex | BufferUsage::CopyDst}));

    const play_base::CameraMatrices camera = play_base::camera_matrices(
        eye_position(scene.camera), scene.camera.yaw, scene.camera.pitch, float(kWidth) / float(kHeight));
    const Cascades cascades = shadow_cascades(camera);
    BindGroupLayout light_layout = must(device.create_bind_group_layout(
        {.entries = {{0, ShaderStage::Vertex, BufferBindingLayout{.min_binding_size = 64}}}}));
    Sampler sampler = must(device.create_sampler({.compare = CompareFunction::Less}));
    for (size_t c = 0; c < 2; ++c) {
      const glm::mat4 light = c == 0 ? cascades.fine.light_view_proj : cascades.coarse.light_view_proj;
      Buffer buffer = must(
          device.create_buffer_init({.contents = std::as_bytes(std::span(&light, 1)), .usage = BufferUsage::Uniform}));
      shadow_groups[c] =
          must(device.create_bind_group({.layout = light_layout, .entries = {{0, BufferBinding{buffer}}}}));
      Texture map =
          must(device.create_texture({.size = {kShadowMapSize, kShadowMapSize, 1},
                                      .format = TextureFormat::Depth32Float,
                                      .usage = TextureUsage::RenderAttachment | TextureUsage::TextureBinding}));
      shadow_views[c] = must(map.create_view());
    }
    BindGroupLayout view_layout = must(device.create_bind_group_layout(
        {.entries = {{0, ShaderStage::Vertex, BufferBindingLayout{.min_binding_size = 128}},
                     {1, ShaderStage::Fragment, TextureBindingLayout{.sample_type = TextureSampleType::Depth}},
                     {2, ShaderStage::Fragment, SamplerBindingLayout{.type = SamplerBindingType::Comparison}}}}));
    const std::array<glm::mat4, 2> view = {camera.view_proj, cascades.fine.light_view_proj};
    Buffer view_buffer =
        must(device.create_buffer_init({.contents = std::as_bytes(std::span(view)), .usage = BufferUsage::Uniform}));
    view_group = must(device.create_bind_group(
        {.layout = view_layout, .entries = {{0, BufferBinding{view_buffer}}, {1, shadow_views[0]}, {2, sampler}}}));

    VertexBufferLayout instance{.array_stride = sizeof(play_base::Instance), .step_mode = VertexStepMode::Instance};
    for (uint32_t c = 0; c < 4; ++c) instance.attributes.push_back({VertexFormat::Float32x4, 16ull * c, 2 + c});
    const VertexBufferLayout position{.array_stride = 24, .attributes = {{VertexFormat::Float32x3, 0, 0}}};
    const VertexBufferLayout lit{.array_stride = 24,
                                 .attributes = {{VertexFormat::Float32x3, 0, 0}, {VertexFormat::Float32x3, 12, 1}}};
    const DepthStencilState depth_state{
        .format = TextureFormat::Depth32Float, .depth_write_enabled = true, .depth_compare = CompareFunction::Less};
    shadow_pipeline = must(device.create_render_pipeline(
        {.layout = must(device.create_pipeline_layout({.bind_group_layouts = {light_layout}})),
         .vertex = {.module = must(device.create_shader_module({.spirv = spv::floor_shadow_vert})),
                    .buffers = {position, instance}},
         .depth_stencil = depth_state}));
    const std::span<const uint32_t> fragment =
        ground ? std::span<const uint32_t>(spv::floor_shaded_frag) : std::span<const uint32_t>(spv::floor_tile_frag);
    tile_pipeline = must(device.create_render_pipeline(
        {.layout = must(device.create_pipeline_layout({.bind_group_layouts = {view_layout}})),
         .vertex = {.module = must(device.create_shader_module({.spirv = spv::floor_tile_vert})),
                    .buffers = {lit, instance}},
         .depth_stencil = depth_state,
         .sample_count = kSceneSampleCount,
         .fragment = FragmentState{.module = must(device.create_shader_module({.spirv = fragment})),
                                   .targets = {{kSceneColorFormat}}}}));
    auto target = [&](uint32_t samples, TextureFormat format, TextureUsage usage) {
      return must(device.create_texture({.size = {kWidth, kHeight, 1},
                                         .sample_count = samples,
                                         .format = format,
                                         .usage = TextureUsage::RenderAttachment | usage}));
    };
    color = target(kSceneSampleCount, kSceneColorFormat, {});
    resolve = target(1, kSceneColorFormat, TextureUsage::CopySrc);
    depth = target(kSceneSampleCount, TextureFormat::Depth32Float, {});
  }

  void frame() {
    using namespace kgpu;
    must(queue.write_buffer(instance_buffer, 0, std::as_bytes(std::span(instances))));
    CommandEncoder encoder = must(device.create_command_encoder());
    const auto count = uint32_t(instances.size());
    for (size_t c = 0; c < 2; ++c) {
      RenderPass pass =
          encoder.begin_render_pass({.depth_stencil_attachment = RenderPassDepthAttachment{.view = shadow_views[c]}});
      pass.set_pipeline(shadow_pipeline);
      pass.set_bind_group(0, shadow_groups[c]);
      pass.set_vertex_buffer(0, mesh);
      pass.set_vertex_buffer(1, instance_buffer);
      pass.set_index_buffer(indices);
      pass.draw_indexed(TileBoxMesh::kIndices, count, TileBoxMesh::kIndices,
                        int32_t(std::tuple_size_v<decltype(TileBoxMesh::faces)>));
      pass.end();
    }
    {
      RenderPass pass = encoder.begin_render_pass(
          {.color_attachments = {{.view = must(color.create_view()),
                                  .resolve_target = must(resolve.create_view()),
                                  .clear_value = {0.5, 0.5, 0.5, 1.0}}},
           .depth_stencil_attachment = RenderPassDepthAttachment{.view = must(depth.create_view())}});
      pass.set_pipeline(tile_pipeline);
      pass.set_bind_group(0, view_group);
      pass.set_vertex_buffer(0, mesh);
      if (ground) {
        pass.set_vertex_buffer(1, ground_instance);
        pass.draw(kGroundVertices, 1, ground_first);
      }
      pass.set_vertex_buffer(1, instance_buffer);
      pass.set_index_buffer(indices);
      pass.draw_indexed(TileBoxMesh::kIndices, count);
      pass.end();
    }
    must(queue.submit(must(encoder.finish())));
    benchmark::DoNotOptimize(kgpu::testing::read_texture(device, resolve));
  }
};

void run_floor(benchmark::State& state, FloorShading shading) {
  steady_allocator();
  Floor floor(spiral(static_cast<size_t>(state.range(0))), shading);
  floor.frame();  // first use compiles the pipelines
  double frame_ms = 0, frame_cpu_ms = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    const auto t0 = BenchClock::now();
    const double cpu0 = process_cpu_ms();
    floor.frame();
    frame_cpu_ms += process_cpu_ms() - cpu0;
    const double drawn = ms_since(t0);
    frame_ms += drawn;
    ++frames;
    state.SetIterationTime(drawn / 1000.0);
  }
  state.counters["fps"] = 1000.0 * double(frames) / frame_ms;
  state.counters["frame_ms"] = frame_ms / double(frames);
  state.counters["frame_cpu_ms"] = frame_cpu_ms / double(frames);
}

void BM_PlayViewFloor(benchmark::State& state) { run_floor(state, FloorShading::OneTap); }
void BM_PlayViewFloorShaded(benchmark::State& state) { run_floor(state, FloorShading::Scene); }

BENCHMARK(BM_PlayViewFloor)->Apply(play_view_sizes)->Iterations(60)->UseManualTime();
BENCHMARK(BM_PlayViewFloorShaded)->Apply(play_view_sizes)->Iterations(60)->UseManualTime();

}  // namespace game_view_bench
}  // namespace knockrow::gui
