// CPU cost of recording draws and of submitting, and the frame time of 10,000 instanced cubes at
// 1280x800 with 4x multisampling, on the software adapter without validation.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

#include "kgpu/kgpu.h"
#include "kgpu/testing/gpu_fixture.h"
#include "kgpu/testing/shaders/cube.frag.spv.h"
#include "kgpu/testing/shaders/cube.vert.spv.h"

namespace kgpu {
namespace {

using testing::must;

struct Bench {
  Device device;
  Queue queue;
};

// Made on the first call and shared by all benchmarks here. It is never deleted, so its handles
// are not released during static destruction at exit.
Bench& bench() {
  static Bench* b = [] {
    Instance instance = must(Instance::create());
    Adapter adapter = must(instance.request_adapter({.force_fallback_adapter = true}));
    Device device = must(adapter.request_device({.label = "bench"}));
    return new Bench{device, device.queue()};
  }();
  return *b;
}

using Mat4 = std::array<float, 16>;  // column by column

// Element (row, c) lies at c * 4 + row. The product applies b first to a column vector: r[13], row
// 1 of column 3, is a[1] * b[12] + a[5] * b[13] + a[9] * b[14] + a[13] * b[15].
Mat4 multiply(const Mat4& a, const Mat4& b) {
  // Zeroed because the inner loop adds into it.
  Mat4 r{};
  for (int c = 0; c < 4; ++c) {
    for (int row = 0; row < 4; ++row) {
      for (int k = 0; k < 4; ++k) r[c * 4 + row] += a[k * 4 + row] * b[c * 4 + k];
    }
  }
  return r;
}

// Right-handed view from `eye` towards the origin, then a perspective with depth 0 (near) to 1 (far).
Mat4 view_projection(float aspect) {
  const float eye[3] = {0, 60, 90};
  // The eye is about 108.17 from the origin, so the unit direction f is about (0, -0.555, -0.832).
  float f[3] = {-eye[0], -eye[1], -eye[2]};
  const float fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
  for (float& v : f) v /= fl;
  float s[3] = {-f[2], 0, f[0]};  // f x up(0, 1, 0)
  // Zero if the view direction were vertical, so `eye` must not lie straight above or below the
  // origin. Here s becomes (1, 0, 0).
  const float sl = std::sqrt(s[0] * s[0] + s[2] * s[2]);
  s[0] /= sl;
  s[2] /= sl;
  const float u[3] = {s[1] * f[2] - s[2] * f[1], s[2] * f[0] - s[0] * f[2], s[0] * f[1] - s[1] * f[0]};
  auto dot = [&](const float* a) { return a[0] * eye[0] + a[1] * eye[1] + a[2] * eye[2]; };
  // The rows are s, u and -f, and the last column moves the eye to the origin. The world origin
  // lands at view z = dot(f), about -108.17, which is in front of the camera because it looks
  // along -z.
  const Mat4 view = {s[0], u[0], -f[0], 0, s[1], u[1], -f[1], 0, s[2], u[2], -f[2], 0, -dot(s), -dot(u), dot(f), 1};
  // The tangent is of half the vertical angle, so the field of view is 1 radian and t is about
  // 1.83.
  const float near = 0.1f, far = 500.0f, t = 1.0f / std::tan(0.5f);
  // Clip w is -z. At z = -near the third row gives 0, and at z = -far it gives far, which divided
  // by w = far is 1.
  const Mat4 projection = {
      t / aspect, 0, 0, 0, 0, t, 0, 0, 0, 0, far / (near - far), -1, 0, 0, near * far / (near - far), 0};
  return multiply(projection, view);
}

// 36 vertices of a unit cube: position then normal.
std::vector<float> cube_mesh() {
  std::vector<float> out;
  // 3 axes, 2 sides and 6 vertices make 36 vertices of 6 floats, 216 floats in all.
  for (int axis = 0; axis < 3; ++axis) {
    for (float side : {-0.5f, 0.5f}) {
      float n[3] = {0, 0, 0};
      n[axis] = side * 2;
      // The two axes that span the face: for axis 1 they are 2 and 0.
      const int a = (axis + 1) % 3, b = (axis + 2) % 3;
      // Two triangles that share a diagonal. The same order serves both sides, so opposite faces
      // wind in opposite directions seen from outside; this works because the pipelines do not
      // cull.
      const float corners[6][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f},
                                   {-0.5f, -0.5f}, {0.5f, 0.5f},  {-0.5f, 0.5f}};
      for (const auto& c : corners) {
        float p[3];
        p[axis] = side;
        p[a] = c[0];
        p[b] = c[1];
        out.insert(out.end(), {p[0], p[1], p[2], n[0], n[1], n[2]});
      }
    }
  }
  return out;
}

// Holds what a frame of cubes needs. The constructor makes it all, begin() opens a pass on the
// targets, and bind() has to be called in that pass before a draw.
struct CubeScene {
  Texture msaa, resolve, depth;
  TextureView msaa_view, resolve_view, depth_view;
  RenderPipeline pipeline;
  BindGroup camera;
  Buffer mesh, instances;
  std::uint32_t instance_count = 0;

  CubeScene(const Device& device, std::uint32_t width, std::uint32_t height, std::uint32_t cubes) {
    auto target = [&](const char* label, std::uint32_t samples, TextureFormat format) {
      return must(device.create_texture({.label = label,
                                         .size = {width, height, 1},
                                         .sample_count = samples,
                                         .format = format,
                                         .usage = TextureUsage::RenderAttachment}));
    };
    // Colour and depth attachments of one pass need the same sample count, which is also the
    // pipeline's 4; only the resolve target has one sample.
    msaa = target("msaa", 4, TextureFormat::Rgba8Unorm);
    resolve = target("resolve", 1, TextureFormat::Rgba8Unorm);
    depth = target("depth", 4, TextureFormat::Depth32Float);
    msaa_view = must(msaa.create_view());
    resolve_view = must(resolve.create_view());
    depth_view = must(depth.create_view());

    // 64 bytes are the 16 floats of a Mat4.
    BindGroupLayout layout = must(device.create_bind_group_layout(
        {.label = "camera", .entries = {{0, ShaderStage::Vertex, BufferBindingLayout{.min_binding_size = 64}}}}));
    const Mat4 matrix = view_projection(float(width) / float(height));
    Buffer camera_buffer = must(device.create_buffer_init(
        {.label = "camera", .contents = std::as_bytes(std::span(matrix)), .usage = BufferUsage::Uniform}));
    camera = must(device.create_bind_group({.layout = layout, .entries = {{0, BufferBinding{camera_buffer}}}}));
    // The strides follow the buffers made below: 24 bytes per vertex (position, then normal at 12)
    // in slot 0, and 16 bytes per instance in slot 1. The depth format is left at its default,
    // Depth32Float, which is that of the depth target.
    pipeline = must(device.create_render_pipeline({
        .label = "cubes",
        .layout = must(device.create_pipeline_layout({.bind_group_layouts = {layout}})),
        .vertex = {.module = must(device.create_shader_module({.spirv = spv::cube_vert})),
                   .buffers = {{.array_stride = 24,
                                .attributes = {{VertexFormat::Float32x3, 0, 0}, {VertexFormat::Float32x3, 12, 1}}},
                               {.array_stride = 16,
                                .step_mode = VertexStepMode::Instance,
                                .attributes = {{VertexFormat::Float32x4, 0, 2}}}}},
        .depth_stencil = DepthStencilState{.depth_write_enabled = true, .depth_compare = CompareFunction::Less},
        .sample_count = 4,
        .fragment = FragmentState{.module = must(device.create_shader_module({.spirv = spv::cube_frag})),
                                  .targets = {{TextureFormat::Rgba8Unorm}}},
    }));
    const std::vector<float> vertices = cube_mesh();
    mesh = must(device.create_buffer_init(
        {.label = "cube", .contents = std::as_bytes(std::span(vertices)), .usage = BufferUsage::Vertex}));
    std::vector<float> offsets;
    // The smallest square grid that holds all cubes: 100 a side for 10,000, and 1 for a single
    // cube.
    const int side = int(std::ceil(std::sqrt(double(cubes))));
    for (std::uint32_t i = 0; i < cubes; ++i) {
      // Centres the grid around the origin with a spacing of 1.2. Of 10,000 cubes the first stands
      // at x = z = -60 and the last at 58.8.
      offsets.insert(offsets.end(),
                     {float(int(i) % side - side / 2) * 1.2f, 0.5f, float(int(i) / side - side / 2) * 1.2f, 0.8f});
    }
    instances = must(device.create_buffer_init(
        {.label = "offsets", .contents = std::as_bytes(std::span(offsets)), .usage = BufferUsage::Vertex}));
    instance_count = cubes;
  }

  void bind(RenderPass& pass) const {
    pass.set_pipeline(pipeline);
    pass.set_bind_group(0, camera);
    pass.set_vertex_buffer(0, mesh);
    pass.set_vertex_buffer(1, instances);
  }

  RenderPass begin(CommandEncoder& encoder) const {
    // Only the resolved image outlives the pass; the multisampled colour and the depth are
    // discarded.
    return encoder.begin_render_pass({.color_attachments = {{.view = msaa_view,
                                                             .resolve_target = resolve_view,
                                                             .store_op = StoreOp::Discard,
                                                             .clear_value = {0.5, 0.5, 0.5, 1}}},
                                      .depth_stencil_attachment = RenderPassDepthAttachment{
                                          .view = depth_view, .depth_store_op = StoreOp::Discard}});
  }
};

// One draw with its state changed: pipeline, bind group and both vertex buffers alternate between
// two sets, as when a renderer draws one instance table after another.
void BM_RecordDraw(benchmark::State& state) {
  const Device& device = bench().device;
  // Equal in content, but each has its own pipeline, bind group and buffers. Formats and sample
  // count agree, so both can draw in the pass of the first.
  const CubeScene scenes[2] = {CubeScene(device, 64, 64, 1), CubeScene(device, 64, 64, 1)};
  constexpr int kDraws = 1000;
  for (auto _ : state) {
    CommandEncoder encoder = must(device.create_command_encoder());
    {
      RenderPass pass = scenes[0].begin(encoder);
      for (int i = 0; i < kDraws; ++i) {
        scenes[i % 2].bind(pass);
        pass.draw(36, 1);
      }
    }
    // The command buffer is dropped without a submit, so only recording and finishing are timed.
    benchmark::DoNotOptimize(must(encoder.finish()));
  }
  // Reports the rate per draw, since one iteration records 1000 of them.
  state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_RecordDraw);

// A draw whose state was set before: the cost of the draw call alone.
void BM_RecordDrawOnly(benchmark::State& state) {
  const Device& device = bench().device;
  CubeScene scene(device, 64, 64, 1);
  constexpr int kDraws = 1000;
  for (auto _ : state) {
    CommandEncoder encoder = must(device.create_command_encoder());
    {
      RenderPass pass = scene.begin(encoder);
      scene.bind(pass);
      for (int i = 0; i < kDraws; ++i) pass.draw(36, 1);
    }
    benchmark::DoNotOptimize(must(encoder.finish()));
  }
  state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_RecordDrawOnly);

// Encoder, finish and submit of a command buffer without passes, completion included (a Poll each
// time, a Wait every 256 submits).
void BM_Submit(benchmark::State& state) {
  const Device& device = bench().device;
  const Queue& queue = bench().queue;
  int n = 0;
  for (auto _ : state) {
    CommandEncoder encoder = must(device.create_command_encoder());
    must(queue.submit(must(encoder.finish())));
    // Waits at submits 256, 512 and so on, which bounds the work in flight.
    must(device.poll(++n % 256 == 0 ? PollMode::Wait : PollMode::Poll));
  }
  // Finishes the remaining submits, so that they do not run into the next benchmark.
  must(device.poll(PollMode::Wait));
}
BENCHMARK(BM_Submit);

// One frame of 10,000 instanced cubes at 1280x800, 4x multisampled and resolved, waited for.
void BM_InstancedCubesFrame(benchmark::State& state) {
  const Device& device = bench().device;
  const Queue& queue = bench().queue;
  CubeScene scene(device, 1280, 800, 10000);
  auto frame = [&] {
    CommandEncoder encoder = must(device.create_command_encoder());
    {
      RenderPass pass = scene.begin(encoder);
      scene.bind(pass);
      pass.draw(36, scene.instance_count);
    }
    must(queue.submit(must(encoder.finish())));
    // Waiting inside the frame makes the measured time include the rendering and keeps frames from
    // overlapping.
    must(device.poll(PollMode::Wait));
  };
  frame();  // the driver compiles the pipeline's shaders at its first draw
  for (auto _ : state) frame();
}
// Wall time, because the processor time of the calling thread would leave out what it spends
// waiting for the frame.
BENCHMARK(BM_InstancedCubesFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kgpu
