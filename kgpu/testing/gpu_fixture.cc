/*
 * Gives tests one lazily made GPU device, a teardown check on validation output, and helpers to
 * draw simple shapes and read pixels back. The first gpu() call builds instance, adapter, device
 * and queue in that order, and later calls hand out the same ones. The instance's message callback
 * appends to a list that teardown drains and turns into test failures. Drawing goes through a
 * target, a SolidDraw pipeline and vertex buffers, and read_texture then copies the result into a
 * tightly packed Image.
 */
#include "kgpu/testing/gpu_fixture.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "kgpu/testing/shaders/color.frag.spv.h"
#include "kgpu/testing/shaders/solid.vert.spv.h"

namespace kgpu::testing {

namespace {

// Guards `messages`: the callback can run on whichever thread makes the Vulkan call, while another
// thread takes the list.
std::mutex messages_mu;
std::vector<std::string> messages;

// Read once, by the first gpu(); set only before that.
std::atomic<bool> validation{true};
std::atomic<bool> made{false};

}  // namespace

Gpu& gpu() {
  static Gpu* g = [] {
    // Held by a bare pointer and never deleted, so the handles are not torn down among the static
    // destructors at exit.
    auto* g = new Gpu;
    // Set before the instance reads `validation`, so a later without_validation() aborts instead
    // of being silently ignored.
    made = true;
    g->instance =
        must(Instance::create({.validation = validation.load(), .on_validation_message = [](std::string_view m) {
                                 std::lock_guard lock(messages_mu);
                                 messages.emplace_back(m);
                               }}));
    g->adapter = must(g->instance.request_adapter({.force_fallback_adapter = true}));
    g->device = must(g->adapter.request_device({.label = "kgpu test device"}));
    g->queue = g->device.queue();
    return g;
  }();
  return *g;
}

void without_validation() {
  if (made.load()) {
    std::fprintf(stderr, "kgpu::testing::without_validation() after the device was made\n");
    std::abort();
  }
  validation = false;
}

std::vector<std::string> take_validation_messages() {
  std::lock_guard lock(messages_mu);
  return std::exchange(messages, {});
}

void GpuTest::TearDown() {
  // Waiting first lets submitted work finish, so messages raised on completion are in the list
  // before it is taken.
  ASSERT_TRUE(device.poll(PollMode::Wait).has_value());
  for (const std::string& message : take_validation_messages()) ADD_FAILURE() << "validation: " << message;
}

Rgba Image::at(std::uint32_t x, std::uint32_t y) const {
  Rgba texel{};
  // With width 2 and 4-byte texels, (1, 1) starts at (1 * 2 + 1) * 4 = 12. One-byte texels fill
  // only the first channel and leave the others 0.
  const std::size_t at = (std::size_t(y) * width + x) * texel_size;
  for (std::uint32_t i = 0; i < texel_size; ++i) texel[i] = bytes.at(at + i);
  return texel;
}

Image read_texture(const Device& device, const Texture& texture, std::uint32_t layer) {
  Image image{texture.width(), texture.height(), bytes_per_texel(texture.format()), {}};
  const std::uint32_t row = image.width * image.texel_size;
  // Rounds the row up to the copy alignment: 8 bytes become 256, 256 stay 256, and 260 become 512.
  const std::uint32_t pitch =
      (row + kCopyBytesPerRowAlignment - 1) / kCopyBytesPerRowAlignment * kCopyBytesPerRowAlignment;
  Buffer buffer = must(device.create_buffer({.label = "read-back",
                                             .size = std::uint64_t(pitch) * image.height,
                                             .usage = BufferUsage::MapRead | BufferUsage::CopyDst}));
  CommandEncoder encoder = must(device.create_command_encoder({.label = "read-back"}));
  encoder.copy_texture_to_buffer({texture, {0, 0, layer}}, {buffer, {0, pitch, 0}}, {image.width, image.height, 1});
  // Submitted before the map request, because the queue refuses work that uses a mapped buffer.
  must(device.queue().submit(must(encoder.finish())));
  // 0 waiting, 1 mapped, 2 failed. Another thread polling the same device (a renderer's poll thread) may be
  // the one that runs the callback, after this thread's poll has returned: wait for the callback itself.
  auto map_state = std::make_shared<std::atomic<int>>(0);
  // The callback owns a share of the state, so it may still run after this function has given up
  // and returned.
  buffer.map_async(0, buffer.size(), [map_state](Result<void> r) { map_state->store(r.has_value() ? 1 : 2); });
  // Bounded, so a lost callback ends in a test failure after 5000 rounds rather than a hang.
  for (int i = 0; i < 5000 && map_state->load() == 0; ++i) {
    must(device.poll(PollMode::Wait));
    if (map_state->load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // ASSERT macros need a void function, so a failure continues from here: an empty range skips the
  // copy loop and the image comes back with no bytes.
  EXPECT_EQ(map_state->load(), 1);
  std::span<const std::byte> data = buffer.mapped_range();
  for (std::uint32_t y = 0; y < image.height && !data.empty(); ++y) {
    // Steps by `pitch` but copies only `row` bytes, dropping the padding that Image::at does not
    // expect.
    auto begin = reinterpret_cast<const std::uint8_t*>(data.data()) + std::size_t(y) * pitch;
    image.bytes.insert(image.bytes.end(), begin, begin + row);
  }
  buffer.unmap();
  return image;
}

Texture make_target(const Device& device, std::uint32_t width, std::uint32_t height, TextureFormat format,
                    std::uint32_t sample_count) {
  return must(device.create_texture({.label = "target",
                                     .size = {width, height, 1},
                                     .sample_count = sample_count,
                                     .format = format,
                                     .usage = TextureUsage::RenderAttachment | TextureUsage::CopySrc}));
}

std::array<SolidVertex, 4> quad(float x0, float y0, float x1, float y1, std::array<float, 4> c) {
  // In strip order the triangles are vertices 0, 1, 2 and 1, 2, 3, sharing the diagonal from (x0,
  // y1) to (x1, y0).
  return {{{x0, y0, c[0], c[1], c[2], c[3]},
           {x0, y1, c[0], c[1], c[2], c[3]},
           {x1, y0, c[0], c[1], c[2], c[3]},
           {x1, y1, c[0], c[1], c[2], c[3]}}};
}

SolidDraw::SolidDraw(const Device& device, const SolidPipelineDesc& desc) {
  ShaderModule vertex = must(device.create_shader_module({.label = "solid.vert", .spirv = spv::solid_vert}));
  ShaderModule fragment = must(device.create_shader_module(
      {.label = "solid fragment", .spirv = desc.fragment.empty() ? std::span(spv::color_frag) : desc.fragment}));
  PipelineLayoutDesc layout{.label = "solid"};
  if (desc.group_layout) layout.bind_group_layouts.push_back(desc.group_layout);
  // The attributes mirror SolidVertex: position at byte 0, colour at byte 8, stride 24. Changing
  // that struct means changing these offsets too.
  pipeline_ = must(device.create_render_pipeline({
      .label = "solid",
      .layout = must(device.create_pipeline_layout(layout)),
      .vertex = {.module = vertex,
                 .buffers = {{.array_stride = sizeof(SolidVertex),
                              .attributes = {{VertexFormat::Float32x2, 0, 0}, {VertexFormat::Float32x4, 8, 1}}},
                             {.array_stride = 8,
                              .step_mode = VertexStepMode::Instance,
                              .attributes = {{VertexFormat::Float32x2, 0, 2}}}}},
      .topology = desc.topology,
      .sample_count = desc.sample_count,
      .fragment = FragmentState{.module = fragment, .targets = {{desc.format, desc.blend}}},
  }));
  const float zero[2] = {0, 0};
  // Holds 8 bytes, the offset of a single instance; drawing more instances needs a caller's own
  // offsets buffer.
  zero_offset_ = must(
      device.create_buffer_init({.label = "zero offset", .contents = bytes_of(zero), .usage = BufferUsage::Vertex}));
}

void SolidDraw::bind(RenderPass& pass, const Buffer& vertices, const Buffer& offsets) const {
  pass.set_pipeline(pipeline_);
  pass.set_vertex_buffer(0, vertices);
  // The pipeline declares both slots, so slot 1 is filled even when no offsets are given.
  pass.set_vertex_buffer(1, offsets ? offsets : zero_offset_);
}

Buffer vertex_buffer(const Device& device, std::span<const SolidVertex> vertices) {
  return must(device.create_buffer_init(
      {.label = "vertices", .contents = std::as_bytes(vertices), .usage = BufferUsage::Vertex}));
}

::testing::AssertionResult near(const Rgba& actual, const Rgba& expected) {
  for (int i = 0; i < 4; ++i) {
    // Compared as signed ints so the difference can go negative: 127 against 128 passes, 126
    // against 128 fails.
    if (std::abs(int(actual[i]) - int(expected[i])) > 1) {
      return ::testing::AssertionFailure()
             << fmt::format("got ({}, {}, {}, {}), expected ({}, {}, {}, {})", actual[0], actual[1], actual[2],
                            actual[3], expected[0], expected[1], expected[2], expected[3]);
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace kgpu::testing
